#!/usr/bin/env python3
"""Acceptance from a user's seat: the real Kerbstone.exe under Wine, with its key in the
configuration file, beside the simulator stand-in playing a scenario of the library
(scenarios/*.scenario) and the service stand-in recording every request. Checks the requests
against the scenario's expectations (scenarios/*.expected.json), the program's log and the window.

    acceptance_test.py --case NAME --program Kerbstone.exe --sim sim_standin.exe
                       --importer kerbstone_import_ca.exe --work DIR [--port N]

Scenario cases replay a scenario with the service answering normally. Fault cases replay the demo
race against a service that is down, answers 500, answers very slowly, rejects the key or
announces a mandatory update, or replay a simulator that stalls for more than 30 seconds. The
service-hang case drives 28 laps against a service that accepts uploads and answers none.

Scenarios are played faster than real time where their expectation says so ("rate", rows per
second of wall time; the simulator's own clock keeps 60 rows a second). The program integrates the
trace over the rows' own session clock, so a trace keeps the track's size at any rate.
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SCENARIOS = HERE / "scenarios"
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import lap_report  # noqa: E402
import live_run  # noqa: E402
from live_run import e2e  # noqa: E402

KEY = "acceptance-key-7"
SENT = "Successfully sent lap data."

# Fault cases: what the service does, what the window shows once the key check has ended, and
# whether lap records are expected. Traces are sent whatever the key check said.
FAULTS = {
    # Nothing listens on the service port for the whole session. Afterwards a stand-in is
    # started: nothing may arrive late (no queue, no retry).
    "service-down": {"scenario": "demo-race", "service": None, "window": "key_prompt", "records": False},
    # Verified, but every upload is answered with HTTP 500: each is still sent exactly once, and
    # each lap record's log line names the refusal and its status instead of a success.
    "service-500": {"scenario": "demo-race", "service": {"log_lap": "http500", "telemetry": "http500"},
                    "window": "online", "records": True,
                    "lap_line": "Lap data refused by the service: HTTP 500."},
    # The key check itself is answered with HTTP 500: offline, no lap records, traces still sent.
    "service-500-verify": {"scenario": "demo-race", "service": {"verify": ["http500"]},
                           "window": "key_prompt", "records": False},
    # Every reply takes 10 s: the key check ends after about 14 s, uploads overlap and none holds
    # up the laps that follow.
    "service-slow": {"scenario": "demo-race", "service": {"verify": ["slow"], "log_lap": "slow", "telemetry": "slow"},
                     "window": "online", "records": True, "verify_timeout": 60},
    "key-rejected": {"scenario": "demo-race", "service": {"verify": ["error"]}, "window": "key_prompt",
                     "records": False},
    # A newer mandatory version: the update prompt, which cannot be dismissed, and no lap records.
    "mandatory-update": {"scenario": "demo-race", "service": {"verify": ["success-mandatory"]},
                         "window": "update_prompt", "records": False},
    # The simulator hangs for 31 s with its status bit set.
    "sim-stall": {"scenario": "sim-stall", "service": {}, "window": "online", "records": True},
}
# The bound on uploads in flight that the program had before its outbox; the hang case still drives
# this many laps into a service that never answers.
MAX_UPLOADS_IN_FLIGHT = 6
HANG_CASE = "service-hang"
SCENARIO_CASES = ["demo-race", "full-race", "practice-stints", "session-change", "sim-restart", "dropped-frames"]

# How far a trace may stray from the track, in metres of the track. The program integrates speed
# over its own clock while the stand-in paces rows by its clock; a pass that comes late under a
# loaded Wine integrates the rows it missed with the speed and heading of the newest one, which in
# a corner cuts it short by a few metres and turns the rest of the lap by the heading it missed.
# 4 % of the 1714 m lap (69 m) leaves room for several such passes adding up, and is far below
# what a wrong heading reference (a whole lap turned: hundreds of metres), a trace that was not
# reset (two laps: twice the length) or a missing stretch of a lap would give.
SHAPE_TOLERANCE_SHARE = 0.04


def load_expectation(name):
    doc = json.loads((SCENARIOS / f"{name}.expected.json").read_text(encoding="utf-8"))
    doc["scenario_path"] = SCENARIOS / doc["scenario"]
    return doc


def check_lap_records(records, expected, run_requests):
    e2e.check(len(records) == len(expected["laps"]),
              f"{len(records)} lap records arrived (expected {len(expected['laps'])})")
    by_key = {}
    for pairs, fields in records:
        key = (fields.get("subsession_id"), fields.get("lap_number"))
        e2e.check(key not in by_key, f"lap {key[0]}/{key[1]} arrived once")
        by_key[key] = (pairs, fields)
    for lap in expected["laps"]:
        key = (str(lap["subsession_id"]), str(lap["lap_number"]))
        e2e.check(key in by_key, f"lap record {key[0]}/{key[1]} arrived")
        pairs, fields = by_key[key]
        e2e.check([k for k, _ in pairs] == lap_report.FORM_KEYS,
                  f"lap {key[0]}/{key[1]}: the twenty pairs in order")
        want = dict(expected["session"])
        want["action"] = "log_lap"
        for name, value in lap.items():
            want[name] = str(value)
        wrong = {k: (fields.get(k), v) for k, v in want.items() if fields.get(k) != v}
        e2e.check(not wrong, f"lap {key[0]}/{key[1]}: every field as expected {wrong or ''}")
    forms = [r for r in run_requests if r["path"] == "/api/iracing" and r["body"].startswith("action=log_lap")]
    for text in expected.get("raw_contains", []):
        e2e.check(all(text in r["body"] for r in forms), f"every lap record's body holds {text}")


def trace_rows(sim_events, subsession, lap, previous):
    """Rows the simulator published from the end of the previous recorded lap of the session (or
    the session's start) to the end of this lap, and the lap's own rows."""
    end = None
    lap_time = None
    for e in sim_events:
        if e.get("event") == "lap" and e.get("sessionUniqueId") == subsession and e.get("lap") == lap:
            end, lap_time = e["row"], e["lapTime"]
    if end is None:
        return None, None
    start = 0
    if previous is not None:
        for e in sim_events:
            if e.get("event") == "lap" and e.get("sessionUniqueId") == subsession and e.get("lap") == previous:
                start = e["row"]
    return end - start, int(round(lap_time * 60))


def check_traces(bodies, expected, sim_events, track, rate):
    e2e.check(all(b is not None for b in bodies), "every trace body is JSON")
    e2e.check(len(bodies) == len(expected["traces"]),
              f"{len(bodies)} traces arrived (expected {len(expected['traces'])})")
    by_key = {}
    for b in bodies:
        key = (b.get("subsession_id"), b.get("lap_number"))
        e2e.check(key not in by_key, f"trace {key[0]}/{key[1]} arrived once")
        by_key[key] = b
    speed_up = 1.0  # traces follow the simulator's clock, not the wall clock of the play rate
    tolerance = SHAPE_TOLERANCE_SHARE * track.perimeter
    # The lag between the row that ends a lap and the pass that sees it, in rows: half a second.
    lag_rows = int(rate * 0.5)
    previous = {}
    for t in expected["traces"]:
        key = (t["subsession_id"], t["lap_number"])
        what = f"trace {key[0]}/{key[1]}"
        e2e.check(key in by_key, f"{what} arrived")
        body = by_key[key]
        e2e.check(sorted(body) == ["lap_number", "lap_time_ms", "points", "subsession_id"],
                  f"{what}: the four members")
        e2e.check(body["lap_time_ms"] == t["lap_time_ms"], f"{what}: lap_time_ms {body['lap_time_ms']}")
        points = body["points"]
        rows, own_rows = trace_rows(sim_events, key[0], key[1], previous.get(key[0]))
        previous[key[0]] = key[1]
        e2e.check(rows is not None, f"{what}: the simulator stand-in played that lap")
        e2e.check(own_rows // 4 <= len(points) <= rows + lag_rows,
                  f"{what}: {len(points)} points for the {rows} rows since the previous lap "
                  f"(at least a quarter of the lap's {own_rows})")
        e2e.check(all(len(p) == 3 and all(isinstance(v, (int, float)) for v in p) for p in points),
                  f"{what}: every point is three numbers")
        if t.get("shape", "lap") == "lap":
            fig = lap_report.shape_figures(points, track, speed_up)
            e2e.check(fig["worst"] <= tolerance,
                      f"{what}: every point within {tolerance:.0f} m of the track (worst {fig['worst']:.1f} m)")
            e2e.check(fig["end"] <= tolerance, f"{what}: the path closes at the line ({fig['end']:.1f} m off)")
            # A trace holds its own lap only: a lap change that records nothing (the formation
            # lap, a lap without a time) starts the trace afresh.
            laps = t.get("laps", 1)
            e2e.check(abs(fig["length"] - laps * track.perimeter) <= laps * tolerance,
                      f"{what}: the path is {laps} lap(s) long ({fig['length']:.0f} m, a lap is "
                      f"{track.perimeter:.0f} m)")
            scaled = [(p[0] * speed_up, p[1] * speed_up) for p in points]
            xs, ys = [p[0] for p in scaled], [p[1] for p in scaled]
            e2e.check(abs(max(xs) - min(xs) - track.width) <= tolerance
                      and abs(max(ys) - min(ys) - track.length) <= tolerance,
                      f"{what}: spans {max(xs) - min(xs):.0f} m x {max(ys) - min(ys):.0f} m "
                      f"(track {track.width:.0f} x {track.length:.0f})")


def run_case(args):
    fault = FAULTS.get(args.case)
    expected = load_expectation(fault["scenario"] if fault else args.case)
    service = fault["service"] if fault else {}
    window_state = fault["window"] if fault else "online"
    records_expected = fault["records"] if fault else True
    lap_line = fault.get("lap_line", SENT) if fault else SENT
    rate = expected["rate"]
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    state = os.environ["KERBSTONE_WINE_STATE"]
    run = live_run.LiveRun(state, work, args.program, args.sim, args.importer, port=args.port)
    laps_wanted = len(expected["laps"]) if records_expected else 0
    traces_wanted = len(expected["traces"]) if service is not None else 0
    try:
        run.open()
        run.write_key(KEY)
        if service is not None:
            run.start_service(service)
        window = run.start_program()

        # The key check ends after about 4 s (14 s with a slow service); the laps start after it.
        timeout = fault.get("verify_timeout", 40) if fault else 40
        if window_state == "online":
            run.wait_verified(timeout)
        elif window_state == "key_prompt":
            shot = window.wait_for(window.key_prompt, "the key entry prompt after the failed key check", timeout)
            e2e.check(window.prompt_open(shot), "the key entry prompt covers the main screen")
        else:
            window.wait_for(window.update_prompt, "the update prompt", timeout)

        # The racer hides the window while driving (the update prompt cannot be left).
        hidden = window_state != "update_prompt"
        if hidden:
            run.hide_to_tray()

        duration = scenario_wall_seconds(expected["scenario_path"], rate)
        sim = run.start_sim(expected["scenario_path"], rate)
        e2e.check(sim.wait_exit(duration + 120) == 0, f"the simulator stand-in played {expected['scenario']}")
        if service is not None:
            run.wait_uploads(laps_wanted, traces_wanted, 30)
        sent_wanted = laps_wanted if service is not None else 0
        # A slow service answers 10 s after each request; the log line follows the reply.
        e2e.wait_until(lambda: run.log_lines_text().count(lap_line) >= sent_wanted, 30,
                       f"{sent_wanted} \"{lap_line}\" lines")
        time.sleep(2)  # anything arriving now would be one too many
        if service is None:
            # Nothing was kept for later: a service that comes back receives nothing.
            run.start_service({})
            time.sleep(5)

        if hidden:
            run.show_again()
        shot = run.session.screenshot()
        if window_state == "online":
            e2e.check(window.main_screen(shot) and window.dot(shot) == "green",
                      "the main screen shows the green dot after the laps")
        elif window_state == "key_prompt":
            e2e.check(window.main_screen(shot) and window.dot(shot) == "red",
                      "the main screen shows the red dot after the laps")
        elif window_state == "update_prompt":
            e2e.check(window.update_prompt(shot), "the mandatory update prompt is still open")
        window.save(work / "window-after-laps.png")
        code = run.exit_program()
        e2e.check(code == 0, f"the program ended with exit code {code}")
    finally:
        run.close()

    requests = run.requests()
    sim_events = run.sim_events()
    track = lap_report.Track.from_sim_record(sim_events)
    e2e.check(track is not None, "the simulator stand-in recorded its track")

    verifies = lap_report.verify_requests(requests)
    if service is not None:
        e2e.check(len(verifies) == 1, f"one key check request ({len(verifies)})")
        e2e.check(all(lap_report.header(r, "Authorization") == f"Bearer {KEY}" for r in requests),
                  "every request carries the key from the configuration file")
        others = [r for r in requests if r["path"] not in ("/api/iracing", "/api/submit-telemetry")]
        e2e.check(not others, "no request to any other path")
    else:
        e2e.check(not requests, f"nothing reached the service after it came back ({len(requests)} requests)")

    records = lap_report.lap_records(requests)
    if records_expected and service is not None:
        check_lap_records(records, expected, requests)
    else:
        e2e.check(not records, f"no lap record was sent ({len(records)})")
    bodies = lap_report.traces(requests)
    if service is not None:
        check_traces(bodies, expected, sim_events, track, rate)

    lines = [line[22:] for line in run.log_lines()]
    worker_lines = [line for line in lines if not is_upload_line(line)]
    e2e.check(worker_lines == expected["log"], f"the log's lines {worker_lines}")
    sent = lines.count(lap_line)
    e2e.check(sent == (laps_wanted if service is not None else 0), f"{sent} \"{lap_line}\" lines")
    others = [line for line in lines if is_upload_line(line) and line != lap_line]
    e2e.check(not others, f"no other upload line {others}")


def is_upload_line(line):
    """The uploads' own log lines (one per lap record sent or not, and any dropped upload)."""
    return line.startswith(("Successfully sent lap data.", "Lap data ", "Lap trace ", "Failed to send lap data"))


def kerbstone_process(run):
    """The Linux process of Kerbstone.exe under this run's Wine prefix, or None."""
    prefix = run.session.env.get("WINEPREFIX", "")
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ")
            if b"Kerbstone.exe" not in cmdline or b"wine " in cmdline[:5]:
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ and (entry / "task").exists():
            status = (entry / "status").read_text()
            if "VmRSS" in status:
                return entry
    return None


def process_figures(proc):
    """(resident kB, threads) of a process, or None when it is gone."""
    try:
        status = (proc / "status").read_text()
    except OSError:
        return None
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["Threads"])


def max_in_flight(spans):
    """The most hung requests open at one moment."""
    edges = sorted([(s["opened"], 1) for s in spans] + [(s["closed"], -1) for s in spans],
                   key=lambda e: (e[0], e[1]))
    now = most = 0
    for _, step in edges:
        now += step
        most = max(most, now)
    return most


def run_hang_case(args):
    """A service that accepts every upload and answers none while laps 1 to 20 end, then answers
    again for laps 21 to 26, then hangs again for the last two. No more than the bound of requests
    may be in flight, the program's memory and threads stay flat while it hangs, every lap that
    ends once the service is back arrives exactly once, and the program ends at once through its
    exit prompt with two requests still hung."""
    scenario = SCENARIOS / "service-hang.scenario"
    rate = 240
    hung_laps, answered_laps, total_laps = 20, 26, 28
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    state = os.environ["KERBSTONE_WINE_STATE"]
    run = live_run.LiveRun(state, work, args.program, args.sim, args.importer, port=args.port)
    hang = {"verify": ["success"], "log_lap": "hang", "telemetry": "hang"}
    samples = []  # (completed laps, resident kB, threads)
    try:
        run.open()
        run.write_key(KEY)
        run.start_service(hang)
        run.start_program()
        run.wait_verified(40)
        run.hide_to_tray()
        proc = kerbstone_process(run)
        e2e.check(proc is not None, "the Kerbstone.exe process under Wine")

        def laps_ended():
            return max([e["lap"] for e in run.sim_events() if e.get("event") == "lap"] or [0])

        sim = run.start_sim(scenario, rate)
        deadline = time.monotonic() + scenario_wall_seconds(scenario, rate) + 120
        phase = "hang"
        while sim.proc.poll() is None and time.monotonic() < deadline:
            ended = laps_ended()
            figures = process_figures(proc)
            if figures and phase == "hang":
                samples.append((ended, *figures))
            if phase == "hang" and ended >= hung_laps:
                run.script_file.write_text(json.dumps({"verify": ["success"]}))
                phase = "answered"
            elif phase == "answered" and ended >= answered_laps:
                run.script_file.write_text(json.dumps(hang))
                phase = "hang again"
            time.sleep(0.25)
        e2e.check(sim.wait_exit(30) == 0, "the simulator stand-in played the scenario")
        e2e.check(phase == "hang again", f"the service went through its three phases ({phase})")
        # The last two laps' uploads reach the stand-in and stay unanswered.
        e2e.wait_until(lambda: sum(1 for r in run.requests() if r["path"] == "/api/submit-telemetry"
                                   and json.loads(r["body"]).get("lap_number", 0) > answered_laps) >= 1,
                       30, "an upload of the last laps hung at the service")
        started = time.monotonic()
        code = run.exit_program(timeout=20)
        took = time.monotonic() - started
        e2e.check(code == 0, f"the program ended with exit code {code}")
        e2e.log(f"the program ended {took:.1f} s after the exit prompt was opened, with requests hung")
    finally:
        run.close()

    spans = []
    hangs_file = run.requests_file.parent / (run.requests_file.name + ".hangs")
    if hangs_file.exists():
        spans = [json.loads(line) for line in hangs_file.read_text().splitlines() if line]
    most = max_in_flight(spans)
    e2e.log(f"{len(spans)} hung requests, at most {most} at once")
    e2e.check(spans, "requests hung at the service")
    e2e.check(most <= MAX_UPLOADS_IN_FLIGHT, f"at most {MAX_UPLOADS_IN_FLIGHT} requests in flight ({most})")

    # Memory and threads while the service hangs: from the fifth lap on, when the bound has long
    # been reached, to the twentieth.
    settled = [s for s in samples if 5 <= s[0] <= hung_laps]
    e2e.check(len(settled) >= 10, f"memory sampled while the service hung ({len(settled)} samples)")
    first_kb, last_kb = settled[0][1], settled[-1][1]
    threads = [s[2] for s in settled]
    e2e.log(f"resident {first_kb} kB at lap {settled[0][0]}, {last_kb} kB at lap {settled[-1][0]}; "
            f"threads {min(threads)}..{max(threads)}")
    # Each hung lap would otherwise add two threads (forty by lap 20) and their copies.
    e2e.check(last_kb - first_kb <= 8 * 1024, f"memory flat while the service hangs (+{last_kb - first_kb} kB)")
    e2e.check(max(threads) - min(threads) <= MAX_UPLOADS_IN_FLIGHT,
              f"threads flat while the service hangs ({min(threads)}..{max(threads)})")

    requests = run.requests()
    records = lap_report.lap_records(requests)
    traces = lap_report.traces(requests)
    record_laps = [int(fields["lap_number"]) for _, fields in records]
    trace_laps = [t["lap_number"] for t in traces if t is not None]
    for lap in range(1, total_laps + 1):
        e2e.check(record_laps.count(lap) <= 1 and trace_laps.count(lap) <= 1, f"lap {lap} sent at most once")
    # A lap that ends as the service comes back may still meet the last hung request's slot.
    for lap in range(hung_laps + 2, answered_laps + 1):
        e2e.check(record_laps.count(lap) == 1, f"lap {lap}'s record arrived once the service was back")
        e2e.check(trace_laps.count(lap) == 1, f"lap {lap}'s trace arrived once the service was back")
    lines = [line[22:] for line in run.log_lines()]
    e2e.check(any(" dropped: " in line for line in lines), "uploads beyond the bound were dropped with a log line")
    sent = lines.count(SENT)
    e2e.check(sent >= answered_laps - hung_laps - 1, f"{sent} \"{SENT}\" lines once the service was back")


def scenario_wall_seconds(path, rate):
    """Wall time the stand-in takes for the scenario: its rows at `rate`, and its pauses."""
    rows_seconds = pauses = 0.0
    for raw in pathlib.Path(path).read_text().splitlines():
        words = raw.split("#", 1)[0].split()
        if words and words[0] in ("lap", "idle"):
            rows_seconds += float(words[1])
        elif words and words[0] in ("stall", "status_off"):
            pauses += float(words[1])
    return rows_seconds * 60.0 / rate + pauses


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=SCENARIO_CASES + sorted(FAULTS) + [HANG_CASE])
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--importer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, default=None)
    args = parser.parse_args()
    e2e.main_guard(lambda: run_with_retries(args))


def run_with_retries(args, attempts=3):
    """Runs the case; a run spoiled by the machine being too busy is run again. A disconnection
    makes the program start its session afresh, which loses the lap in progress; on a loaded
    machine a stand-in or a Wine process held off the processor can cause one the scenario does
    not. Such a run is recognised by a "Disconnected." line more than the expectation has, and only
    such a run is repeated; any other failure stands."""
    if args.case == HANG_CASE:
        run_hang_case(args)
        return
    fault = FAULTS.get(args.case)
    expected = load_expectation(fault["scenario"] if fault else args.case)
    allowed = expected["log"].count("Disconnected.")
    for attempt in range(1, attempts + 1):
        try:
            run_case(args)
            return
        except e2e.CheckFailed:
            log_file = pathlib.Path(args.work).resolve() / "telemetry_log.txt"
            lines = log_file.read_text(encoding="latin-1").splitlines() if log_file.exists() else []
            extra = sum(1 for line in lines if line.endswith("] Disconnected.")) - allowed
            if extra <= 0 or attempt == attempts:
                raise
            e2e.log(f"run {attempt} saw {extra} disconnection(s) the scenario does not cause (a busy "
                    f"machine held the rows up): running the case again")


if __name__ == "__main__":
    main()
