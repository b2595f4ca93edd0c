#!/usr/bin/env python3
"""Laps from the simulator stand-in to the service stand-in through the whole program, with a
verified key: the main screen starts on "Connecting..." with the dashes of no best lap; once the
simulator publishes, the headline changes to the circuit and a best lap time replaces the dashes
in the green panel; each of the three clean laps is sent as a lap record and as a trace, and the
log says so.

    laps_test.py --program Kerbstone.exe --simulator sim_standin.exe --scenario FILE
                 --standin run_standin.sh --work DIR [--screens DIR]
"""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, main_guard, parse_arguments, read_jsonl, wait_until, windows_path

LAPS = 3
HEADLINE_BOX = (20, 45, 240, 80)   # the circuit's name, top left of the main screen
TEXT_WHITE = (235, 235, 242)


def run(args):
    with Session(args.state, args.work) as session:
        ks.clear_program_files(session)
        ks.write_key(session, "kb-laps")
        run_dir = session.work_dir / "standin"
        subprocess.run([args.standin, "start", str(run_dir), str(session.state)], check=True, timeout=180)
        session.add_cleanup(lambda: subprocess.run([args.standin, "stop", str(run_dir)], check=False, timeout=60))
        requests = run_dir / "requests.jsonl"

        program = session.start_program(args.program)
        window = ks.find_status_window(session, program=program)
        shot = window.wait_for(
            lambda s: window.main_screen(s) and window.shows(s, ks.STATUS_DOT, ks.DOT_GREEN),
            "the main screen with the key verified (green dot)")
        headline_before = window.pixels_in(shot, HEADLINE_BOX, TEXT_WHITE, 60)
        dashes = window.pixels_in(shot, ks.LAP_TIME_BOX, ks.DOT_GREEN, 60)
        check(len(dashes) > 30, "the lap time panel shows its placeholder in green")
        check(len(headline_before) > 30, "the headline is drawn")
        if args.screens:
            window.save(f"{args.screens}/main-online-no-simulator.png")

        ready = session.work_dir / "simulator.ready"
        ready.unlink(missing_ok=True)
        simulator = session.start_program(args.simulator, name="sim_standin.exe", args=[
            windows_path(args.scenario), "--rate", "60", "--ready", windows_path(ready), "--quiet"])
        wait_until(ready.exists, 60, "the simulator stand-in's map")

        window.wait_for(lambda s: window.pixels_in(s, HEADLINE_BOX, TEXT_WHITE, 60) != headline_before,
                        "the headline to change from the connecting text to the circuit", timeout=30)
        shot = window.wait_for(
            lambda s: len(window.pixels_in(s, ks.LAP_TIME_BOX, ks.DOT_GREEN, 60)) > 1.5 * len(dashes),
            "a best lap time in place of the dashes", timeout=90)
        if args.screens:
            window.save(f"{args.screens}/main-lap.png")

        def laps_sent():
            seen = read_jsonl(requests)
            records = [r for r in seen if r["path"] == "/api/iracing" and "action=log_lap" in r["body"]]
            traces = [r for r in seen if r["path"] == "/api/submit-telemetry"]
            return (records, traces) if len(records) >= LAPS and len(traces) >= LAPS else None

        records, traces = wait_until(laps_sent, 90, f"{LAPS} lap records and traces at the service")
        check(len(records) == LAPS and len(traces) == LAPS,
              f"each of the {LAPS} laps was sent once as a record and once as a trace")
        check(simulator.wait_exit(60) == 0, "the simulator stand-in played its scenario to the end")
        log_text = wait_until(
            lambda: (lambda t: t if t.count("Successfully sent lap data.") == LAPS else None)(
                session.log_text()), 10,
            "the log lines of the sent laps")
        check("Successfully sent lap data." in log_text, "the log records each lap record sent")
        check(program.running(), "the program runs on after the simulator has gone")

        window.exit_through_prompt(program)


def main():
    args = parse_arguments("simulator", "scenario", "standin")
    main_guard(lambda: run(args))


if __name__ == "__main__":
    main()
