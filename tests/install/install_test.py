#!/usr/bin/env python3
"""The installer under Wine, in a prefix made fresh for this test:

- a silent install puts the program into %LOCALAPPDATA%\\Programs\\Kerbstone with its uninstaller,
  a Start menu entry, an Apps & features entry (name, version, publisher, icon, uninstall command)
  and a Run entry that starts the program in the tray;
- the installed program verifies a key against the service stand-in and sends the laps of the
  simulator stand-in (the laps end-to-end test, run on the installed program);
- the silent uninstall removes the program, the uninstaller, its folder, the shortcut, the
  Apps & features entry and the Run entry, and leaves the key file as it was;
- an install of a lower version without the start with Windows (/NOAUTOSTART) writes no Run entry;
  installing this version over it replaces the program, keeps the key file, updates the version
  and adds the Run entry;
- uninstalling while the program runs in the tray ends the program first, then removes it;
- a silent upgrade while the program runs in the tray ends the running copy through its exit
  command (exit code 0), replaces the program and starts the new copy again in the tray, which the
  uninstaller then ends in turn.

    install_test.py --installer SETUP.exe --program Kerbstone.exe --version VERSION
                    --makensis makensis --nsi kerbstone.nsi --window-class CLASS --icon kerbstone.ico --older OTHER.exe
                    --importer import_ca.exe --simulator sim_standin.exe --scenario FILE
                    --standin run_standin.sh --state DIR --work DIR
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "e2e"))
sys.path.insert(0, str(HERE.parent / "e2e"))
import laps_test  # noqa: E402
from kerbstone_e2e import Session, check, log, main_guard, wait_until  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kerbstone"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
OLDER_VERSION = "0.0.1"
NEWER_VERSION = "99.0.0"


def reg_value(session, key, name):
    """A registry value as text, or None when the key or the value is missing."""
    out = session.wine("reg", "query", key, "/v", name, timeout=60)
    if out.returncode != 0:
        return None
    for line in out.stdout.decode(errors="replace").splitlines():
        match = re.match(r"^\s+(.+?)\s+REG_\w+\s+(.*?)\s*$", line)
        if match and match.group(1) == name:
            return match.group(2)
    return None


def reg_key_exists(session, key):
    return session.wine("reg", "query", key, timeout=60).returncode == 0


class Layout:
    """Where the installer puts things in this prefix (Unix paths) and the Windows program path."""

    def __init__(self, session):
        local = session.roaming_appdata().parent / "Local"
        self.folder = local / "Programs" / "Kerbstone"
        self.program = self.folder / "Kerbstone.exe"
        self.uninstaller = self.folder / "Uninstall.exe"
        self.shortcut = (session.roaming_appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs"
                         / "Kerbstone Telemetry.lnk")
        self.key_file = session.roaming_appdata() / "Kerbstone" / "iracing_config"
        user = session.roaming_appdata().parent.parent.name
        self.windows_folder = f"C:\\users\\{user}\\AppData\\Local\\Programs\\Kerbstone"
        self.windows_program = self.windows_folder + "\\Kerbstone.exe"


def install(session, installer, *options):
    out = session.wine(str(installer), "/S", *options, timeout=300)
    check(out.returncode == 0, f"the silent install of {pathlib.Path(installer).name} ends with exit code 0 "
                               f"({out.returncode})")


def check_installed(session, where, program_bytes, version, autostart):
    check(where.program.read_bytes() == program_bytes, f"the program of version {version} is installed")
    check(where.uninstaller.is_file(), "the uninstaller is installed beside it")
    check(where.shortcut.is_file(), "the Start menu entry exists")
    link = where.shortcut.read_bytes()
    check(b"Kerbstone.exe" in link or "Kerbstone.exe".encode("utf-16-le") in link,
          "the Start menu entry points at Kerbstone.exe")
    expected = {
        "DisplayName": "Kerbstone Telemetry",
        "DisplayVersion": version,
        "Publisher": "Kerbstone",
        "DisplayIcon": where.windows_program + ",0",
        "InstallLocation": where.windows_folder,
        "UninstallString": f'"{where.windows_folder}\\Uninstall.exe"',
    }
    for name, value in expected.items():
        got = reg_value(session, UNINSTALL_KEY, name)
        check(got is not None and got.lower() == value.lower(), f"Apps & features: {name} is {value!r} ({got!r})")
    run = reg_value(session, RUN_KEY, "Kerbstone")
    if autostart:
        want = f'"{where.windows_program}" --tray'
        check(run is not None and run.lower() == want.lower(), f"the Run entry is {want!r} ({run!r})")
    else:
        check(run is None, f"no Run entry without the start with Windows ({run!r})")


def uninstall(session, where, key_bytes):
    out = session.wine(str(where.uninstaller), "/S", timeout=300)
    check(out.returncode == 0, f"the silent uninstall starts (exit code {out.returncode})")
    # The uninstaller runs from a copy in the temporary folder, so it may finish after wine returns.
    wait_until(lambda: not where.folder.exists(), 120, "the program folder to be removed")
    check(not where.shortcut.exists(), "the Start menu entry is removed")
    check(not reg_key_exists(session, UNINSTALL_KEY), "the Apps & features entry is removed")
    check(reg_value(session, RUN_KEY, "Kerbstone") is None, "the Run entry is removed")
    check(where.key_file.is_file() and where.key_file.read_bytes() == key_bytes,
          "the key file is kept as it was")


def make_installer(args, work, version, file_version, program):
    out = work / f"Kerbstone-{version}-setup.exe"
    subprocess.run([args.makensis, "-V1", "-NOCD", f"-DVERSION={version}", f"-DFILE_VERSION={file_version}",
                    f"-DMAIN_WINDOW_CLASS={args.window_class}", f"-DPROGRAM={program}", f"-DICON={args.icon}",
                    f"-DOUTFILE={out}", args.nsi],
                   check=True, timeout=300)
    return out


def log_says(path, text):
    return path.exists() and text in path.read_text(errors="replace")


def run(args):
    state = pathlib.Path(args.state)
    shutil.rmtree(state, ignore_errors=True)  # a fresh prefix: nothing left from an earlier run
    work = pathlib.Path(args.work).resolve()
    with Session(state, work, own_state=True) as session:
        # Shortcuts must not turn into menu entries of the machine running the test.
        session.env["WINEDLLOVERRIDES"] = session.env.get("WINEDLLOVERRIDES", "") + ";winemenubuilder.exe=d"
        subprocess.run([args.standin, "trust", str(state), args.importer], check=True, timeout=300)
        where = Layout(session)
        program = pathlib.Path(args.program).read_bytes()

        install(session, args.installer)
        check_installed(session, where, program, args.version, autostart=True)

        laps_test.run(argparse.Namespace(
            program=str(where.program), simulator=args.simulator, scenario=args.scenario,
            standin=args.standin, work=str(work / "laps"), state=str(state), screens=None))
        log("the installed program verified its key and sent its laps")
        key_bytes = where.key_file.read_bytes()

        uninstall(session, where, key_bytes)

        older = make_installer(args, work, OLDER_VERSION, "0.0.0.1", args.older)
        install(session, older, "/NOAUTOSTART")
        check_installed(session, where, pathlib.Path(args.older).read_bytes(), OLDER_VERSION, autostart=False)
        install(session, args.installer)
        check_installed(session, where, program, args.version, autostart=True)
        check(where.key_file.read_bytes() == key_bytes, "the upgrade keeps the key file")

        # Uninstalling while the program runs (started as the Run entry starts it) ends it first.
        log_file = session.log_file()
        log_file.unlink(missing_ok=True)
        running = session.start_program(where.program, args=["--tray"])
        wait_until(lambda: log_file.exists() and "Worker thread started." in log_file.read_text(errors="replace"),
                   60, "the installed program to start in the tray")
        uninstall(session, where, key_bytes)
        check(running.wait_exit(30) == 0, "the uninstaller ended the running program (exit code 0)")

        # A silent upgrade while the program runs in the tray: the installer ends it (no fixed pause:
        # it waits for the process), replaces it and starts the new copy again in the tray, whose
        # working folder is %LOCALAPPDATA%\\Kerbstone.
        install(session, args.installer)
        log_file.unlink(missing_ok=True)
        running = session.start_program(where.program, args=["--tray"])
        wait_until(lambda: log_says(log_file, "Worker thread started."), 60, "the program to start in the tray")
        restarted_log = where.folder.parent.parent / "Kerbstone" / "telemetry_log.txt"
        restarted_log.unlink(missing_ok=True)
        newer = make_installer(args, work, NEWER_VERSION, "0.99.0.0", args.program)
        install(session, newer)
        check(running.wait_exit(30) == 0, "the upgrade ended the running program through its exit command (exit code 0)")
        check_installed(session, where, program, NEWER_VERSION, autostart=True)
        wait_until(lambda: log_says(restarted_log, "Worker thread started."), 60,
                   "the upgrade to start the new copy again")
        # The new copy holds Kerbstone.exe: the folder goes only if the uninstaller ends it first.
        uninstall(session, where, key_bytes)


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "program", "version", "makensis", "nsi", "window-class", "icon", "older", "importer",
                 "simulator", "scenario", "standin", "state", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    for name in ("installer", "program", "nsi", "icon", "older", "importer", "simulator", "scenario", "standin"):
        setattr(args, name, str(pathlib.Path(getattr(args, name)).resolve()))
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
