#!/usr/bin/env python3
"""Start with Windows and the tray after an Explorer restart, in a Wine virtual desktop whose
taskbar shows the notification area:

- started with --tray (as the Run entry starts it) the program puts its icon in the tray and no
  window on the screen; a second start shows the window and ends with exit code 0;
- when the taskbar loses the icon and then broadcasts "TaskbarCreated", as a restarted Explorer
  does, the icon comes back.

The virtual desktop changes its Wine server's display settings, so this test uses a prefix and
display of its own (--state), stopped at its end.

    tray_start_test.py --program Kerbstone.exe --launcher e2e_launcher.exe --shell tray_shell.exe
                       --state DIR --work DIR
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import DesktopProgram, Session, check, log, main_guard, wait_until, windows_path  # noqa: E402
from tray_test import DESKTOP, tray_icon_centre, window_hidden, window_shown  # noqa: E402


def start_in_desktop(session, desktop, launcher, exe, *args):
    """Runs exe with args through the launcher inside the named virtual desktop (made if new)."""
    code_file = session.work_dir / f"{desktop}-{pathlib.Path(exe).stem}-{time.monotonic_ns()}.exitcode"
    proc = subprocess.Popen(
        ["wine", "explorer", f"/desktop={desktop},{DESKTOP[0]}x{DESKTOP[1]}", windows_path(launcher),
         windows_path(code_file), windows_path(exe), *args],
        env=session.env, cwd=session.work_dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    program = DesktopProgram(session, pathlib.Path(exe).name, proc, desktop, code_file, DESKTOP)
    session._processes.append(program)
    return program


def exit_code_in_desktop(program, timeout=60):
    """The exit code of a program started in a desktop that was already open: its `wine explorer`
    returns at once, so only the launcher's code file tells when the program has ended."""
    # A tuple, so that exit code 0 counts as an answer.
    return wait_until(lambda: (lambda c: (c,) if c is not None else None)(program.exit_code()), timeout,
                      f"{program.name} to end", interval=0.2)[0]


def run(args):
    with Session(args.state, args.work, own_state=True) as session:
        ks.clear_program_files(session)
        desktop = f"kerbstone-tray-start-{os.getpid()}"
        program = start_in_desktop(session, desktop, args.launcher, args.program, "--tray")
        left, top = program.to_screen((DESKTOP[0] - ks.WIDTH) // 2, (DESKTOP[1] - ks.HEIGHT) // 2)
        window = ks.Window(session, left, top)

        shot = session.wait_pixels(lambda s: tray_icon_centre(s, program), 60, "the tray icon of a --tray start")
        log(f"tray icon at {tray_icon_centre(shot, program)}")
        # The key check fails without a service; a shown window would show its prompt by now.
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            check(window_hidden(session.screenshot(), window) and program.running(),
                  "a --tray start shows no window and keeps running")
            time.sleep(1)

        second = start_in_desktop(session, desktop, args.launcher, args.program)
        check(exit_code_in_desktop(second) == 0, "a second start ends with exit code 0")
        session.wait_pixels(lambda s: window_shown(s, window), 20, "the second start to show the window")
        check(program.running(), "the first copy runs on")

        dropped = start_in_desktop(session, desktop, args.launcher, args.shell, "drop-icon")
        check(exit_code_in_desktop(dropped) == 0, "the tray lost the program's icon")
        session.wait_pixels(lambda s: tray_icon_centre(s, program) is None, 20, "the icon to be gone")
        time.sleep(3)
        check(tray_icon_centre(session.screenshot(), program) is None,
              "the icon stays gone until the taskbar announces itself")
        announced = start_in_desktop(session, desktop, args.launcher, args.shell, "taskbar-created")
        check(exit_code_in_desktop(announced) == 0, '"TaskbarCreated" was broadcast')
        session.wait_pixels(lambda s: tray_icon_centre(s, program), 20, '"TaskbarCreated" to bring the icon back')
        check(program.running(), "the program runs on")


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "launcher", "shell", "state", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    for name in ("program", "launcher", "shell"):
        setattr(args, name, str(pathlib.Path(getattr(args, name)).resolve()))
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
