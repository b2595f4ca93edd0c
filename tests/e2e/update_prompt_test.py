#!/usr/bin/env python3
"""The update prompt against the service stand-in. A mandatory update: the prompt has no
"LATER", clicks where it would be and on the title-bar icons change nothing, and "DOWNLOAD
UPDATE" asks the shell to open the download page. An optional update: "LATER" closes the prompt
and the main screen shows the key as verified.

The shell's "open" for https URLs is pointed at a recorder in the prefix for the test's length.

    update_prompt_test.py --program Kerbstone.exe --recorder e2e_record_args.exe
                          --standin run_standin.sh --work DIR [--screens DIR]
"""
import json
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import CheckFailed, Session, check, main_guard, parse_arguments, wait_until, windows_path

HTTPS_OPEN = r"HKLM\Software\Classes\https\shell\open\command"
PROMPT_PANEL = (31, 31, 41)


def record_shell_opens(session, recorder, out_file):
    """Points the prefix's https "open" command at the recorder; restores it at the session end."""
    query = session.wine("reg", "query", HTTPS_OPEN, "/ve")
    old = None
    for line in query.stdout.decode(errors="replace").splitlines():
        if "REG_SZ" in line:
            old = line.split("REG_SZ", 1)[1].strip()
    command = f'"{windows_path(recorder)}" "{windows_path(out_file)}" "%1"'
    check(session.wine("reg", "add", HTTPS_OPEN, "/ve", "/d", command, "/f").returncode == 0,
          "the https open command points at the recorder")
    if old is not None:
        session.add_cleanup(lambda: session.wine("reg", "add", HTTPS_OPEN, "/ve", "/d", old, "/f"))
    else:
        session.add_cleanup(lambda: session.wine("reg", "delete", HTTPS_OPEN, "/f"))


def later_is_drawn(window, shot):
    # Any text in the shared cancel link's place shows against the prompt panel.
    left, top, right, bottom = ks.LATER_BOX
    return any(max(abs(a - b) for a, b in zip(window.pixel(shot, (x, y)), PROMPT_PANEL)) > 40
               for y in range(top, bottom) for x in range(left, right))


def run(args):
    with Session(args.state, args.work) as session:
        ks.clear_program_files(session)
        ks.write_key(session, "kb-update-check")
        opened = session.work_dir / "opened-urls.txt"
        opened.unlink(missing_ok=True)
        record_shell_opens(session, args.recorder, opened)

        run_dir = session.work_dir / "standin"
        script = session.work_dir / "standin-script.json"
        script.write_text(json.dumps({"verify": ["success-mandatory"]}))
        subprocess.run([args.standin, "start", str(run_dir), str(session.state), "--script", str(script)],
                       check=True, timeout=180)
        session.add_cleanup(lambda: subprocess.run([args.standin, "stop", str(run_dir)], check=False, timeout=60))

        # A mandatory update.
        program = session.start_program(args.program)
        window = ks.find_status_window(session, program=program)
        shot = window.wait_for(window.update_prompt, "the update prompt after the check")
        check(not later_is_drawn(window, shot), 'a mandatory update has no "LATER"')
        if args.screens:
            window.save(f"{args.screens}/update-mandatory.png")
        for what, point in (("LATER's place", ks.CANCEL_LINK), ("the close icon", ks.CLOSE_ICON),
                            ("the minimise icon", ks.MINIMIZE_ICON), ("the gear", ks.SETTINGS_ICON)):
            window.click(point)
            time.sleep(0.5)
            shot = session.screenshot()
            check(window.update_prompt(shot) and ks.status_window_visible(session),
                  f"a click on {what} leaves the mandatory update prompt open")
        window.click(ks.DOWNLOAD_BUTTON)
        try:
            urls = wait_until(lambda: opened.exists() and opened.read_text().split(), 15,
                              "the shell to open a page")
        except CheckFailed as error:
            # The program logs a launch the shell refused; without that line the click went astray.
            lines = session.log_text().splitlines()[-5:] or ["(no log)"]
            raise CheckFailed(f"{error}; the program's last log lines: {lines}") from error
        check(urls == ["https://localhost/downloads"], f"DOWNLOAD UPDATE opens the download page ({urls})")
        program.stop()

        # An optional update.
        script.write_text(json.dumps({"verify": ["success-newer"]}))
        program = session.start_program(args.program)
        window = ks.find_status_window(session, program=program)
        shot = window.wait_for(window.update_prompt, "the update prompt of an optional update")
        check(later_is_drawn(window, shot), 'an optional update offers "LATER"')
        if args.screens:
            window.save(f"{args.screens}/update-optional.png")
        window.click(ks.CANCEL_LINK)
        shot = window.wait_for(window.main_screen, "the main screen after LATER")
        check(window.shows(shot, ks.STATUS_DOT, ks.DOT_GREEN), "the key is verified: the status dot is green")
        window.exit_through_prompt(program)


def main():
    args = parse_arguments("recorder", "standin")
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
