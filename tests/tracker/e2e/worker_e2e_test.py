#!/usr/bin/env python3
"""End to end without the window: the program's real worker and uploads (worker_harness.exe)
under Wine, beside the simulator stand-in playing a scenario and the service stand-in recording
the requests. Checks every lap record field against the scenario, one trace per recorded lap
whose path closes on the scenario's track, and the worker's log lines.

    worker_e2e_test.py --case three_laps|key_rejected|stall_restart --harness EXE --sim EXE
                       --work DIR

Needs the service stand-in's CA trusted in the prefix (CTest fixture service_ca).
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tools" / "e2e"))
import kerbstone_e2e as e2e  # noqa: E402

RUN_STANDIN = ROOT / "tools" / "service_standin" / "run_standin.sh"

# What the session text (session.yaml) says, as the lap record form carries it.
SESSION_FIELDS = {
    "app_version": e2e.program_version(),
    "circuit_name": "Kerbstone Harness Oval",
    "driver_name": "Jo Tester-Smith",
    "car_name": "Kerbstone GT & Co",
    "series_id": "77",
    "event_type": "Race",
    "race_week": "6",
    "track_config": "Outer Loop",
    "skies": "Mostly Cloudy",
    "air_temp": "18.25",
    "track_temp": "24.5",
    "wind_speed": "3.2",
    "track_length": "1.71",
}
FORM_KEYS = ["action", "app_version", "circuit_name", "driver_name", "car_name", "lap_time", "is_valid",
             "incidents", "series_id", "event_type", "session_type", "race_week", "track_config", "skies",
             "air_temp", "track_temp", "wind_speed", "track_length", "subsession_id", "lap_number"]

# The track of both scenarios: rounded rectangle 600 m along the start heading, 300 m across,
# corners of 50 m, driven clockwise from (0, 0) (see tools/sim_standin/scenario.h).
TRACK_LENGTH, TRACK_WIDTH, TRACK_RADIUS = 600.0, 300.0, 50.0
PERIMETER = 2 * (TRACK_LENGTH - 2 * TRACK_RADIUS) + 2 * (TRACK_WIDTH - 2 * TRACK_RADIUS) + 2 * math.pi * TRACK_RADIUS

# How far a dead-reckoned trace may stray from the track. The worker integrates the speed over
# the rows' own session clock and takes every row still in the three buffers when it wakes, so a
# late pass costs nothing up to three rows (50 ms); a pass later than that loses the rows already
# overwritten, and their stretch is integrated with the speed and heading of the next row taken.
# At the fastest straight speed of these scenarios (about 100 m/s) a 150 ms late pass is up to
# 10 m; the heading error of one in a corner moves the path sideways by no more than the same
# distance. 3 % of the 1714 m lap (51 m) leaves room for several such passes adding up in the
# same direction, and is still far
# below what a wrong heading reference (a 90-degree turn of the whole lap: hundreds of metres) or
# a missing stretch of the lap would give.
SHAPE_TOLERANCE = 0.03 * PERIMETER

CASES = {
    # name: scenario, harness options, expected (subsession, lap, time, valid, incidents,
    # session type) per lap record, traces (subsession, lap, ms), worker log lines
    "three_laps": {
        "scenario": "three-laps.scenario",
        "harness": ["--auth", "verified"],
        "laps": [(424242, 1, "20", 1, 0, "Race"), (424242, 2, "19.5", 0, 2, "Race"),
                 (424242, 3, "20.25", 1, 0, "Race")],
        "traces": [(424242, 1, 20000), (424242, 2, 19500), (424242, 3, 20250)],
        "log": ["Worker thread started.", "Connected to simulator.", "Disconnected."],
    },
    "key_rejected": {
        "scenario": "three-laps.scenario",
        "harness": ["--auth", "rejected"],
        "laps": [],
        "traces": [(424242, 1, 20000), (424242, 2, 19500), (424242, 3, 20250)],
        "log": ["Worker thread started.", "Connected to simulator.", "Disconnected."],
    },
    "stall_restart": {
        "scenario": "stall-restart.scenario",
        "harness": ["--auth", "verified"],
        "laps": [(5001, 1, "16", 1, 0, "Practice"), (5002, 1, "15.5", 1, 0, "Race"),
                 (5002, 2, "16.5", 1, 0, "Race")],
        "traces": [(5001, 1, 16000), (5002, 1, 15500), (5002, 2, 16500)],
        # The 3 s stall keeps the status bit set (late rows, still connected); the cleared status
        # bit and the end of the scenario are disconnections.
        "log": ["Worker thread started.", "Connected to simulator.", "Disconnected.",
                "Connected to simulator.", "Disconnected."],
    },
}


def outline_distance(x, y):
    """Distance from (x, y) to the track's outline (a rounded rectangle)."""
    cx, cy = TRACK_WIDTH / 2, TRACK_LENGTH / 2 - TRACK_RADIUS
    qx = abs(x - cx) - (TRACK_WIDTH / 2 - TRACK_RADIUS)
    qy = abs(y - cy) - (TRACK_LENGTH / 2 - TRACK_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return abs(outside + inside - TRACK_RADIUS)


def check_trace_shape(points, what):
    e2e.check(len(points) > 100, f"{what}: {len(points)} points")
    worst = max(outline_distance(p[0], p[1]) for p in points)
    e2e.check(worst <= SHAPE_TOLERANCE,
              f"{what}: every point within {SHAPE_TOLERANCE:.1f} m of the track (worst {worst:.1f} m)")
    end = math.hypot(points[-1][0], points[-1][1])
    e2e.check(end <= SHAPE_TOLERANCE, f"{what}: the path closes at the line ({end:.1f} m from the start)")
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    e2e.check(abs(max(xs) - min(xs) - TRACK_WIDTH) <= SHAPE_TOLERANCE
              and abs(max(ys) - min(ys) - TRACK_LENGTH) <= SHAPE_TOLERANCE,
              f"{what}: spans {max(xs) - min(xs):.1f} m x {max(ys) - min(ys):.1f} m "
              f"(track {TRACK_WIDTH:.0f} x {TRACK_LENGTH:.0f})")
    # Clockwise from the line: first along +y, then the right turn towards +x.
    first_far = next(p for p in points if math.hypot(p[0], p[1]) > 100)
    e2e.check(first_far[1] > 90 and abs(first_far[0]) < 20, f"{what}: leaves the line along +y")
    speeds = [p[2] for p in points]
    e2e.check(max(speeds) > 20 and min(speeds) >= 0, f"{what}: speeds {min(speeds):.1f} to {max(speeds):.1f}")


def check_requests(case, requests):
    forms = [r for r in requests if r["path"] == "/api/iracing"]
    traces = [r for r in requests if r["path"] == "/api/submit-telemetry"]
    e2e.check(len(forms) == len(case["laps"]), f"{len(forms)} lap records (expected {len(case['laps'])})")
    e2e.check(len(traces) == len(case["traces"]), f"{len(traces)} traces (expected {len(case['traces'])})")
    e2e.check(all(dict(r["headers"]).get("Authorization") == "Bearer e2e-key" for r in requests),
              "every request carries the key")

    def form_order(request):
        fields = urllib.parse.parse_qs(request["body"])
        return int(fields["subsession_id"][0]), int(fields["lap_number"][0])

    forms.sort(key=form_order)
    for form, (subsession, lap, lap_time, valid, incidents, session_type) in zip(forms, sorted(case["laps"])):
        pairs = urllib.parse.parse_qsl(form["body"], keep_blank_values=True)
        keys = [k for k, _ in pairs]
        e2e.check(keys == FORM_KEYS, f"lap {subsession}/{lap}: the nineteen pairs in order")
        fields = dict(pairs)
        want = dict(SESSION_FIELDS, action="log_lap", lap_time=lap_time, is_valid=str(valid),
                    incidents=str(incidents), session_type=session_type,
                    subsession_id=str(subsession), lap_number=str(lap))
        wrong = {k: (fields.get(k), v) for k, v in want.items() if fields.get(k) != v}
        e2e.check(not wrong, f"lap {subsession}/{lap}: every field as the scenario says {wrong or ''}")

    bodies = [json.loads(r["body"]) for r in traces]
    bodies.sort(key=lambda b: (b["subsession_id"], b["lap_number"]))
    for body, (subsession, lap, ms) in zip(bodies, sorted(case["traces"])):
        what = f"trace {subsession}/{lap}"
        e2e.check(sorted(body) == ["lap_number", "lap_time_ms", "points", "subsession_id"]
                  and (body["subsession_id"], body["lap_number"], body["lap_time_ms"]) == (subsession, lap, ms),
                  f"{what}: numbers {body['subsession_id']}, {body['lap_number']}, {body['lap_time_ms']}")
        check_trace_shape(body["points"], what)


def start_windows_program(session, exe, args, name, cwd):
    # Raised priority where allowed: the stand-in paces rows at 60 a second, and on a machine busy
    # with builds a descheduled stand-in holds rows back; the worker then takes late rows, whose
    # traces integrate over longer steps.
    nice = ["nice", "-n", "-10"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
    proc = subprocess.Popen([*nice, "wine", str(exe), *args], env=session.env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    program = e2e.Program(session, name, proc)
    session._processes.append(program)
    return program


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--harness", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    case = CASES[args.case]
    harness_exe = pathlib.Path(args.harness).resolve()
    sim_exe = pathlib.Path(args.sim).resolve()
    state = pathlib.Path(os.environ["KERBSTONE_WINE_STATE"])
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    work.mkdir(parents=True)
    run_dir = work / "service"
    stop_file = work / "stop-harness"

    def test():
        with e2e.Session(state, work) as session:
            # The stand-in listens on the port this build sends to, KERBSTONE_SERVICE_PORT from CTest.
            subprocess.run([str(RUN_STANDIN), "start", str(run_dir), str(state)], check=True)
            session.add_cleanup(lambda: subprocess.run([str(RUN_STANDIN), "stop", str(run_dir)]))
            requests_file = run_dir / "requests.jsonl"

            harness = start_windows_program(
                session, harness_exe,
                ["--key", "e2e-key", "--stop-file", e2e.windows_path(stop_file), "--seconds", "200",
                 *case["harness"]],
                "worker_harness.exe", work)
            e2e.wait_until(lambda: session.log_file().exists(), 120, "the worker to start")
            sim = start_windows_program(
                session, sim_exe,
                [e2e.windows_path(HERE / case["scenario"]), "--quiet",
                 "--record", e2e.windows_path(work / "scenario.jsonl")],
                "sim_standin.exe", work)
            e2e.check(sim.wait_exit(180) == 0, "the simulator stand-in played the scenario")

            expected = len(case["laps"]) + len(case["traces"])
            # The delivery thread sends them after the worker's hand-over: give it time, then look
            # (more would be a fault).
            deadline = time.monotonic() + 30
            while len(e2e.read_jsonl(requests_file)) < expected and time.monotonic() < deadline:
                time.sleep(0.2)
            time.sleep(2)
            stop_file.touch()
            e2e.check(harness.wait_exit(30) == 0, "the harness ended with the exit-time cleanup")

            # A disconnection the scenario does not have (the simulator counted as gone) would cut
            # traces short and move the incident baseline: a failure says so when it happened.
            lines = [line[22:] for line in session.log_text().splitlines()]
            worker_lines = [line for line in lines if line != "Successfully sent lap data."]
            extra = worker_lines.count("Disconnected.") - case["log"].count("Disconnected.")
            diagnosis = (f" [{extra} disconnections the scenario does not have]") if extra > 0 else ""
            try:
                check_requests(case, e2e.read_jsonl(requests_file))
            except e2e.CheckFailed as failure:
                raise e2e.CheckFailed(str(failure) + diagnosis)
            e2e.check(worker_lines == case["log"], f"the worker's log lines {worker_lines}{diagnosis}")
            sent = lines.count("Successfully sent lap data.")
            e2e.check(sent == len(case["laps"]), f"{sent} \"Successfully sent lap data.\" lines")

    e2e.main_guard(test)


if __name__ == "__main__":
    main()
