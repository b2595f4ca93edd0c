#!/usr/bin/env python3
"""A second copy of the program ends at once with exit code 0 and toggles the running copy's
status window: it hides a visible window, and shows a hidden one again. It creates no window of
its own and leaves the first copy running. Of two copies started at the same moment, one ends
with exit code 0 and the other runs.

    second_copy_test.py --program Kerbstone.exe --work DIR
"""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, main_guard, parse_arguments, wait_until


def start_second_copy(session, program, count):
    second = session.start_program(program, name=f"copy {count}")
    check(second.wait_exit(30) == 0, f"copy {count} ends with exit code 0")


def run(args):
    with Session(args.state, args.work) as session:
        ks.clear_program_files(session)
        first = session.start_program(args.program)
        ks.find_status_window(session, program=first)

        start_second_copy(session, args.program, 2)
        session.wait_no_window(ks.TITLE)
        check(first.running(), "the first copy runs on with its window hidden")

        start_second_copy(session, args.program, 3)
        window = ks.find_status_window(session, timeout=10)
        time.sleep(1)
        check(len(session.find_windows(ks.TITLE) or []) == 1,
              "exactly one status window is visible: the first copy's")
        check(first.running(), "the first copy still runs")

        # The window that came back still answers the user.
        window.wait_for(lambda s: window.main_screen(s) or window.key_prompt(s), "the window's screen")
        start_second_copy(session, args.program, 4)
        session.wait_no_window(ks.TITLE)
        start_second_copy(session, args.program, 5)
        ks.find_status_window(session, timeout=10)
        first.stop()
        session.wait_no_window(ks.TITLE)

        # Two copies started at the same moment: whichever takes the guard second ends with code
        # 0 (handing over or, if the other has no window yet, not), the other runs on.
        pair = [session.start_program(args.program, name=f"twin {n}") for n in (1, 2)]
        wait_until(lambda: any(not p.running() for p in pair), 30, "one of two simultaneous copies to end")
        time.sleep(2)
        ended = [p for p in pair if not p.running()]
        check(len(ended) == 1, "exactly one of two simultaneous copies ends")
        check(ended[0].wait_exit(1) == 0, "the copy that ends has exit code 0")


def main():
    args = parse_arguments()
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
