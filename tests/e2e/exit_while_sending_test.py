#!/usr/bin/env python3
"""Exit never waits on the outbox: the service takes every lap request and never answers it
("hang"), three laps are recorded and wait in the outbox, and "EXIT APPLICATION" is clicked while
a request is stuck. The program must end at once, with exit code 0, cutting the stuck request
instead of waiting for it; at the next start, with the service answering again, every waiting lap
goes, once, byte for byte as it was first sent, oldest lap first.

How "at once" is told without a timed test: the click waits for a request that the service has
just taken (at most 2 s before), so a request left to run would hold the program for at least its
own receive time-out (30 s) and at most the overall deadline (75 s). The check is that the program
ended within 20 s of the click and that the stuck request was closed by the program's end, before
its receive time-out could have ended it (closed less than 29 s after it was opened). The time the
exit took is printed, beside the same exit with nothing in flight at the end of the test, so a
reader sees what the stuck send adds to the exit's own cost on the machine at that moment.

    exit_while_sending_test.py --program Kerbstone.exe --simulator sim_standin.exe --scenario FILE
                               --standin run_standin.sh --work DIR
"""
import json
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, log, main_guard, parse_arguments, read_jsonl, wait_until, windows_path

LAPS = 3
RECEIVE_TIMEOUT_S = 30   # the program's own per-request receive time-out
EXIT_BOUND_S = 20        # generous beside the exit's real cost, well short of any time-out
FRESH_S = 2              # how recently the service must have taken the stuck request


def lap_requests(records):
    return [r for r in records if (r["path"] == "/api/iracing" and "action=log_lap" in r["body"])
            or r["path"] == "/api/submit-telemetry"]


def lap_number(record):
    found = re.search(r'lap_number["=:]+(-?\d+)', record["body"])
    return int(found.group(1)) if found else None


def run(args):
    with Session(args.state, args.work) as session:
        ks.clear_program_files(session)
        ks.write_key(session, "kb-exit")
        run_dir = session.work_dir / "standin"
        script = session.work_dir / "script.json"
        script.write_text(json.dumps({"log_lap": "hang", "telemetry": "hang"}))
        subprocess.run([args.standin, "start", str(run_dir), str(session.state), "--script", str(script)],
                       check=True, timeout=180)
        session.add_cleanup(lambda: subprocess.run([args.standin, "stop", str(run_dir)], check=False, timeout=60))
        requests = run_dir / "requests.jsonl"
        hangs = pathlib.Path(str(requests) + ".hangs")
        outbox = session.data_folder() / "outbox"

        program = session.start_program(args.program)
        window = ks.find_status_window(session, program=program)
        window.wait_for(lambda s: window.main_screen(s) and window.shows(s, ks.STATUS_DOT, ks.DOT_GREEN),
                        "the main screen with the key verified (green dot)")
        ready = session.work_dir / "simulator.ready"
        ready.unlink(missing_ok=True)
        simulator = session.start_program(args.simulator, name="sim_standin.exe", args=[
            windows_path(args.scenario), "--rate", "60", "--ready", windows_path(ready), "--quiet"])
        wait_until(ready.exists, 60, "the simulator stand-in's map")
        check(simulator.wait_exit(150) == 0, "the simulator stand-in played its scenario to the end")
        wait_until(lambda: len(list(outbox.glob("*.kbo"))) == 2 * LAPS, 60,
                   f"the {LAPS} laps' records and traces waiting in the outbox")
        check(lap_requests(read_jsonl(requests)), "the service has taken a lap request (and holds it)")

        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt")
        # A request the service took just now: left to run, it would hold the program for 30 s
        # or more. The sender tries again after 5 s, doubling to 60 s, after each time-out.
        known = len(lap_requests(read_jsonl(requests)))

        def fresh_request():
            taken = lap_requests(read_jsonl(requests))
            if len(taken) > known and time.time() - taken[-1]["time"] <= FRESH_S:
                return taken[-1]
            return None

        stuck = wait_until(fresh_request, 3 * 60, "a lap request newly taken by the hung service", interval=0.05)
        clicked = time.time()
        window.click(ks.EXIT_APP_BUTTON)
        pressed = time.time()  # the click's xdotool calls have returned: the press was delivered
        check(program.wait_exit(EXIT_BOUND_S) == 0,
              f"EXIT APPLICATION ends the program with exit code 0 within {EXIT_BOUND_S} s, a send stuck")
        ended = time.time()
        log(f"exit took {ended - clicked:.2f} s from the click (the stuck request was "
            f"{clicked - stuck['time']:.2f} s old at the click); "
            f"load average {open('/proc/loadavg').read().split()[0]}")

        def closed_span():
            for span in read_jsonl(hangs):
                if abs(span["opened"] - stuck["time"]) < 1.0:
                    return span
            return None

        span = wait_until(closed_span, 10, "the stand-in's record of the stuck request's end")
        log(f"the stuck request's connection closed {span['closed'] - pressed:.2f} s after the press was "
            f"delivered ({pressed - clicked:.2f} s after the click began)")
        check(span["how"] == "client", "the stuck request was closed by the program, never answered")
        check(span["closed"] >= clicked - 0.5, "the stuck request was still open when EXIT was clicked")
        check(span["closed"] - span["opened"] < RECEIVE_TIMEOUT_S - 1,
              "the stuck request ended with the program, before its own receive time-out")
        check(len(list(outbox.glob("*.kbo"))) == 2 * LAPS, "every lap still waits in the outbox after the exit")
        before_restart = lap_requests(read_jsonl(requests))

        # The next start, with the service answering: everything waiting goes, once.
        script.write_text(json.dumps({}))
        restarted = time.time()
        program = session.start_program(args.program, name="next start")
        window = ks.find_status_window(session, program=program)

        def answered():
            sent = [r for r in lap_requests(read_jsonl(requests)) if r["time"] >= restarted]
            done = [r for r in sent if r["reply_status"] == 200]
            return sent if len(done) >= 2 * LAPS else None

        sent = wait_until(answered, 120, f"the {LAPS} waiting laps sent at the next start")
        time.sleep(2)  # anything sent twice would show now
        sent = [r for r in lap_requests(read_jsonl(requests)) if r["time"] >= restarted]
        records = [r for r in sent if r["path"] == "/api/iracing"]
        traces = [r for r in sent if r["path"] == "/api/submit-telemetry"]
        check([lap_number(r) for r in records] == [1, 2, 3], "each lap record sent once, in lap order")
        check(sorted(lap_number(r) for r in traces) == [1, 2, 3], "each trace sent once")
        check(all(r["reply_status"] == 200 for r in sent), "every request of the next start answered 200")
        first_tries = {(r["path"], r["body_base64"]) for r in before_restart}
        check(all((r["path"], r["body_base64"]) in first_tries for r in sent
                  if any(b["path"] == r["path"] and lap_number(b) == lap_number(r) for b in before_restart)),
              "a request tried before the exit went again byte for byte")
        wait_until(lambda: not list(outbox.glob("*.kbo")), 10, "the outbox emptied")

        # The same exit with nothing in flight, for comparison: what the click, the exit and Wine's
        # end of a process cost on this machine at this moment.
        window.click(ks.CLOSE_ICON)
        window.wait_for(window.exit_prompt, "the exit prompt after the laps went")
        clicked = time.time()
        window.click(ks.EXIT_APP_BUTTON)
        pressed = time.time()
        check(program.wait_exit(EXIT_BOUND_S) == 0, "EXIT APPLICATION ends the program with exit code 0")
        log(f"exit with nothing in flight took {time.time() - clicked:.2f} s from the click, "
            f"{time.time() - pressed:.2f} s from the delivered press; "
            f"load average {open('/proc/loadavg').read().split()[0]}")


def main():
    args = parse_arguments("simulator", "scenario", "standin")
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
