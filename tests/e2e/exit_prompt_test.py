#!/usr/bin/env python3
"""First start without a key, then the exit prompt: "CANCEL" keeps the program, "MINIMIZE TO
TRAY" hides it, "EXIT APPLICATION" ends it with exit code 0, and a new start works afterwards.
The gear opens the settings screen and "BACK" leaves it.

With --dpi N the prefix's display runs at N DPI (LogPixels): the window must come up scaled
(510 x 570 at 144 DPI) and every click lands on the scaled points. A DPI other than 96 changes
the prefix for every program, so it needs a prefix of its own (--state), stopped at the end.

    exit_prompt_test.py --program Kerbstone.exe --work DIR [--screens DIR] [--dpi N --state DIR]
"""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, log, main_guard, parse_arguments


def run(args):
    with Session(args.state, args.work, own_state=args.dpi != 96) as session:
        if args.dpi != 96:
            ks.set_display_dpi(session, args.dpi)
        config = ks.clear_program_files(session)
        # The work folder outlives runs: a log there is this run's only if none was there before.
        (session.work_dir / "telemetry_log.txt").unlink(missing_ok=True)
        program = session.start_program(args.program)
        window = ks.find_status_window(session, dpi=args.dpi, program=program)

        # No key: the verification fails (no service listens) and opens the key entry prompt.
        window.wait_for(window.key_prompt, "the key entry prompt after the first verification")
        check(not config.exists(), "nothing wrote a configuration file")
        if args.screens:
            window.save(f"{args.screens}/key-entry-prompt.png")
        window.click(ks.CANCEL_LINK)
        shot = window.wait_for(window.main_screen, "the main screen after CANCEL")
        check(window.shows(shot, ks.STATUS_DOT, ks.DOT_RED), "the status dot is red (offline)")
        if args.screens:
            window.save(f"{args.screens}/main-offline.png")

        window.click(ks.SETTINGS_ICON)
        window.wait_for(window.settings_screen, "the settings screen after the gear")
        if args.screens:
            window.save(f"{args.screens}/settings.png")
        window.click(ks.BACK_BUTTON)
        window.wait_for(window.main_screen, "the main screen after BACK")

        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt after the close icon")
        if args.screens:
            window.save(f"{args.screens}/exit-prompt.png")
        window.click(ks.CANCEL_LINK)
        window.wait_for(window.main_screen, "the main screen after the exit prompt's CANCEL")
        check(program.running(), "CANCEL keeps the program running")

        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt again")
        window.click(ks.TO_TRAY_BUTTON)
        session.wait_no_window(ks.TITLE)
        time.sleep(1)
        check(program.running(), "MINIMIZE TO TRAY hides the window and keeps the program running")

        # Bring it back the way a user without a tray would: start the program again.
        second = session.start_program(args.program, name="second copy")
        check(second.wait_exit(30) == 0, "the second copy ends with exit code 0")
        window = ks.find_status_window(session, timeout=10, dpi=args.dpi)
        # The prompt is closed by "MINIMIZE TO TRAY": the window comes back on its main screen.
        window.wait_for(window.main_screen, "the main screen after the window came back")

        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt a third time")
        window.click(ks.EXIT_APP_BUTTON)
        check(program.wait_exit(15) == 0, "EXIT APPLICATION ends the program with exit code 0")
        session.wait_no_window(ks.TITLE, timeout=5)
        check(session.log_file().exists(),
              "the log telemetry_log.txt is in %LOCALAPPDATA%\\Kerbstone, not the working directory")
        check(not (session.work_dir / "telemetry_log.txt").exists(), "no log in the working directory")

        # The single-instance guard was released: a new start is a first copy again.
        again = session.start_program(args.program, name="restart")
        window = ks.find_status_window(session, dpi=args.dpi, program=again)
        time.sleep(1)
        check(again.running(), "a start after the exit runs as the only copy")
        window.wait_for(window.key_prompt, "the key entry prompt after the restart's verification")
        window.click(ks.CANCEL_LINK)
        window.wait_for(window.main_screen, "the main screen")
        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the restart's exit prompt")
        window.click(ks.EXIT_APP_BUTTON)
        check(again.wait_exit(15) == 0, "the restarted copy also exits with code 0")


def main():
    args = parse_arguments()
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
