#!/usr/bin/env python3
"""Acceptance from a user's seat: the real Kerbstone.exe under Wine, with its key in the
configuration file, beside the simulator stand-in playing a scenario of the library
(scenarios/*.scenario) and the service stand-in recording every request. Checks the requests
against the scenario's expectations (scenarios/*.expected.json), the program's log and the window.

    acceptance_test.py --case NAME --program Kerbstone.exe --sim sim_standin.exe
                       --importer kerbstone_import_ca.exe --work DIR --port N

Scenario cases replay a scenario with the service answering normally. Fault cases replay the demo
race against a service that is down, answers 500, answers very slowly, rejects the key or
announces a mandatory update, or replay a simulator that stalls for more than 30 seconds. The
service-hang case drives 28 laps against a service that accepts uploads and answers none.

Delivery cases (DELIVERY) replay scenarios whose timeline also says what the service does
("service refuse", "service up", "service http503 300", "service lap 3 http400": see
ServiceFollower) and check that every lap reaches the service once: after an outage, after 503
answers, after the program was killed, past a refused lap, past unreadable files in the outbox and
with an outbox that cannot be written.

Scenarios are played faster than real time where their expectation says so ("rate", rows per
second of wall time; the simulator's own clock keeps 60 rows a second). The program integrates the
trace over the rows' own session clock, so a trace keeps the track's size at any rate.
"""
import argparse
import base64
import json
import math
import os
import pathlib
import subprocess
import sys
import time
import urllib.parse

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
    # Nothing listens on the service port for the whole session: the key check gets no answer,
    # which is no rejection (offline, no key prompt), and the laps wait. Afterwards a stand-in is
    # started: the key check, tried again, passes and every lap arrives once.
    "service-down": {"scenario": "demo-race", "service": None, "window": "offline", "records": True,
                     "late": True},
    # Verified, but every upload is answered with HTTP 500, which is no refusal: nothing is lost.
    # One request at a time, oldest first, so only lap 1's record is tried, again and again after
    # longer and longer waits; every lap is still in the outbox when the program ends.
    "service-500": {"scenario": "demo-race", "service": {"log_lap": "http500", "telemetry": "http500"},
                    "window": "online", "records": False, "kept": "oldest"},
    # The key check itself is answered with HTTP 500: no rejection either (offline, no key
    # prompt), the check is tried again with growing waits, and nothing is sent meanwhile.
    "service-500-verify": {"scenario": "demo-race", "service": {"verify": ["http500"]},
                           "window": "offline", "records": False, "kept": "nothing"},
    # Every reply takes 10 s: the key check ends after about 14 s; the uploads go one at a time,
    # so the ten of the race take some 100 s, and every one arrives once.
    "service-slow": {"scenario": "demo-race", "service": {"verify": ["slow"], "log_lap": "slow", "telemetry": "slow"},
                     "window": "online", "records": True, "verify_timeout": 60, "upload_timeout": 150},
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
    # Byte for byte: the encoding of every value, not only what it decodes to.
    bodies = {(str(l["subsession_id"]), str(l["lap_number"])): expected_record_body(expected, l) for l in expected["laps"]}
    wrong = [key for key, (_, fields) in by_key.items() if key in bodies and
             not any(r["body"] == bodies[key] for r in forms if dict(urllib.parse.parse_qsl(r["body"])).get(
                 "lap_number") == key[1] and dict(urllib.parse.parse_qsl(r["body"])).get("subsession_id") == key[0])]
    e2e.check(not wrong, f"every lap record's form is the expected one byte for byte {wrong or ''}")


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
    run = live_run.LiveRun(state, work, args.program, args.sim, args.importer, port=args.port,
                           own_state=args.own_state)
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
        elif window_state == "offline":
            # No answer is no rejection: the red dot, and no key prompt forced open, for good.
            window.wait_for(lambda s: window.main_screen(s) and window.dot(s) == "red",
                            "the red dot after the key check got no answer", timeout)
            time.sleep(10)
            shot = run.session.screenshot()
            e2e.check(window.main_screen(shot) and not window.prompt_open(shot) and window.dot(shot) == "red",
                      "10 s later still the main screen with the red dot, and no key prompt")
        else:
            window.wait_for(window.update_prompt, "the update prompt", timeout)

        # The racer hides the window while driving (the update prompt cannot be left).
        hidden = window_state != "update_prompt"
        if hidden:
            run.hide_to_tray()

        duration = scenario_wall_seconds(expected["scenario_path"], rate)
        sim = run.start_sim(expected["scenario_path"], rate)
        e2e.check(sim.wait_exit(duration + 120) == 0, f"the simulator stand-in played {expected['scenario']}")
        kept = fault.get("kept") if fault else None
        if fault and fault.get("late"):
            # Everything waited: the service comes back and the key check, tried again within
            # a minute, lets it all go.
            e2e.check(not run.outbox_files() == {}, "the laps wait in the outbox")
            run.start_service({})
            service = {}
            traces_wanted = len(expected["traces"])
            run.wait_uploads(laps_wanted, traces_wanted, 120)
            window_state = "online"
        elif service is not None and not kept:
            run.wait_uploads(laps_wanted, traces_wanted, fault.get("upload_timeout", 30) if fault else 30)
        sent_wanted = laps_wanted if service is not None else 0
        # A slow service answers 10 s after each request; the log line follows the reply.
        e2e.wait_until(lambda: run.log_lines_text().count(lap_line) >= sent_wanted, 30,
                       f"{sent_wanted} \"{lap_line}\" lines")
        time.sleep(2)  # anything arriving now would be one too many
        if kept:
            # Every lap's record is still in the outbox, as its exact form.
            bodies = [expected_record_body(expected, lap).encode() for lap in expected["laps"]]
            e2e.check(outbox_holds(run, bodies), f"all {len(bodies)} lap records wait in the outbox")

        if hidden:
            run.show_again()
        shot = run.session.screenshot()
        if window_state == "online":
            e2e.check(window.main_screen(shot) and window.dot(shot) == "green",
                      "the main screen shows the green dot after the laps")
        elif window_state in ("key_prompt", "offline"):
            e2e.check(window.main_screen(shot) and window.dot(shot) == "red",
                      "the main screen shows the red dot after the laps")
        elif window_state == "update_prompt":
            e2e.check(window.update_prompt(shot), "the mandatory update prompt is still open")
        window.save(work / "window-after-laps.png")
        code = run.exit_program()
        e2e.check(code == 0, f"the program ended with exit code {code}")
    finally:
        keep_log(run)
        run.close()

    requests = run.requests()
    sim_events = run.sim_events()
    track = lap_report.Track.from_sim_record(sim_events)
    e2e.check(track is not None, "the simulator stand-in recorded its track")

    verifies = lap_report.verify_requests(requests)
    kept = fault.get("kept") if fault else None
    if kept:
        check_kept(requests, verifies, kept, expected, run)
        return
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
    worker_lines = [line for line in lines if not is_upload_line(line) and not is_key_retry_line(line)]
    e2e.check(worker_lines == expected["log"], f"the log's lines {worker_lines}")
    sent = lines.count(lap_line)
    e2e.check(sent == (laps_wanted if service is not None else 0), f"{sent} \"{lap_line}\" lines")
    others = [line for line in lines if is_upload_line(line) and line != lap_line]
    e2e.check(not others, f"no other upload line {others}")


def is_upload_line(line):
    """The uploads' own log lines (one per lap record sent or not, and any dropped upload)."""
    return line.startswith(("Successfully sent lap data.", "Lap data ", "Lap trace ", "Failed to send lap data"))


def is_key_retry_line(line):
    """The key check's lines about a service that did not answer and came back."""
    return line.startswith(("API key check got no answer", "API key verified after the service came back"))


def check_kept(requests, verifies, kept, expected, run):
    """A service that answers 500 throughout: nothing answered 2xx, nothing lost, retries with
    growing waits. kept "oldest": only lap 1's record was sent, each time byte for byte the same;
    "nothing": no upload at all, the key check tried again and again."""
    uploads = [r for r in requests if request_kind(r)]
    if kept == "oldest":
        first = expected_record_body(expected, expected["laps"][0])
        e2e.check(len(verifies) == 1, f"one key check request ({len(verifies)})")
        e2e.check(uploads and all(r["body"] == first for r in uploads),
                  f"only lap 1's record was sent, as its first try, byte for byte ({len(uploads)} tries)")
        tries = [r["time"] for r in uploads]
    else:
        e2e.check(not uploads, f"nothing was uploaded while the key could not be checked ({len(uploads)})")
        tries = [r["time"] for r in verifies]
    e2e.check(len(tries) >= 3, f"{len(tries)} tries during the race")
    gaps = [b - a for a, b in zip(tries, tries[1:])]
    e2e.log(f"waits between the tries: {[round(g, 1) for g in gaps]} s")
    # 5 s doubling, each shortened by up to a fifth; a loaded machine only lengthens them.
    e2e.check(all(g >= 0.8 * 5 * 2 ** i - 1 for i, g in enumerate(gaps)),
              "each wait at least the schedule's 5, 10, 20... s less a fifth")
    e2e.check(all(g <= 2.5 * 5 * 2 ** i + 5 for i, g in enumerate(gaps)), "no wait far beyond the schedule")
    lines = [line[22:] for line in LAST_LOG]
    e2e.check(not any(line == SENT for line in lines), "no lap record was logged as sent")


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
    again for laps 21 to 26, then hangs again for the last two. One request at a time is in
    flight (the one sender), the program's memory and threads stay flat while it hangs, no lap is
    answered 2xx twice, every lap not answered is still in the outbox at the end (nothing is
    dropped), and the program ends at once through its exit prompt with a request hung."""
    scenario = SCENARIOS / "service-hang.scenario"
    rate = 240
    hung_laps, answered_laps, total_laps = 20, 26, 28
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    state = os.environ["KERBSTONE_WINE_STATE"]
    run = live_run.LiveRun(state, work, args.program, args.sim, args.importer, port=args.port,
                           own_state=args.own_state)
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
        # The sender's next try (after a wait of at most a minute) reaches the stand-in and stays
        # unanswered.
        hung_again = time.time()
        e2e.wait_until(lambda: any(r["time"] > hung_again + 0.5 and request_kind(r) for r in run.requests()),
                       90, "an upload hung at the service again")
        started = time.monotonic()
        code = run.exit_program(timeout=20)
        took = time.monotonic() - started
        e2e.check(code == 0, f"the program ended with exit code {code}")
        e2e.log(f"the program ended {took:.1f} s after the exit prompt was opened, with a request hung")
        outbox_after = run.outbox_files()
    finally:
        keep_log(run)
        run.close()

    spans = []
    hangs_file = run.requests_file.parent / (run.requests_file.name + ".hangs")
    if hangs_file.exists():
        spans = [json.loads(line) for line in hangs_file.read_text().splitlines() if line]
    most = max_in_flight(spans)
    e2e.log(f"{len(spans)} hung requests, at most {most} at once")
    e2e.check(spans, "requests hung at the service")
    e2e.check(most <= 1, f"one request in flight at a time ({most})")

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
    done = {(request_kind(r), request_lap(r)) for r in requests if request_kind(r) and answered(r)}
    for kind in ("log_lap", "telemetry"):
        for lap in range(1, total_laps + 1):
            count = sum(1 for r in requests if request_kind(r) == kind and request_lap(r) == (70002, lap)
                        and answered(r))
            e2e.check(count <= 1, f"lap {lap}'s {kind} answered 2xx at most once ({count})")
    e2e.check(("log_lap", (70002, 1)) in done, "the service took laps again once it was back")
    # Nothing dropped: what the service did not take is still waiting, as its exact request.
    waiting = b"".join(outbox_after.values())
    for lap in range(1, total_laps + 1):
        if ("log_lap", (70002, lap)) not in done:
            form = next((r["body"] for r in requests if request_kind(r) == "log_lap"
                         and request_lap(r) == (70002, lap)), None)
            e2e.check(form is None or form.encode("latin-1") in waiting,
                      f"lap {lap}'s record, not taken by the service, waits in the outbox")
    e2e.check(sum(1 for k in done if k[0] == "log_lap") + sum(
        1 for n in outbox_after if n.endswith("record.kbo") and "/" not in n) >= total_laps,
        "every lap's record was either taken by the service or waits in the outbox")
    lines = [line[22:] for line in LAST_LOG]
    e2e.check(not any(" dropped" in line for line in lines), "no upload was dropped")


# ---- delivery ------------------------------------------------------------------------------

# The program's log lines as the last run left them, for run_with_retries to count disconnections.
LAST_LOG = []


def keep_log(run):
    try:
        LAST_LOG[:] = run.log_lines()
    except Exception:  # a run that failed before its session existed
        LAST_LOG[:] = []


# Delivery cases: the scenario (with its service commands) and what the case does beside it.
#   kill: the program is killed (taskkill /F) once the scenario has ended with the laps waiting,
#         then started again with the service up
#   bad_files: before that second start, one waiting file is cut short and a garbage file added
#   read_only: the outbox folder exists and cannot be written to (immutable)
#   refused: laps the service answers 400, which go to outbox\refused\ and nowhere else
DELIVERY = {
    "outage": {"scenario": "outage"},
    "outage-503": {"scenario": "outage-503"},
    "killed": {"scenario": "killed", "kill": True},
    "bad-files": {"scenario": "killed", "kill": True, "bad_files": True},
    "refused-lap": {"scenario": "refused-lap", "refused": [(70104, 3)]},
    "read-only-outbox": {"scenario": "demo-race", "read_only": True},
    # Not a test of the suite: the benchmark's ten-minute outage (bench/delivery).
    "outage-10min": {"scenario": "outage-10min"},
}
# The service is back when it listens and answers every kind of request normally; the waiting laps
# must all have their 2xx within this many seconds of that moment.
RETURN_DEADLINE = 90
# What each kind of request carries on the wire, in order; None: checked elsewhere (the length).
WIRE = {
    "log_lap": [("Authorization", f"Bearer {KEY}"), ("Content-Type", "application/x-www-form-urlencoded"),
                ("Host", "localhost:{port}"), ("Content-Length", None), ("User-Agent", "vOvurerOzadez/1.0")],
    "telemetry": [("Authorization", f"Bearer {KEY}"), ("Content-Type", "application/json"),
                  ("Host", "localhost:{port}"), ("Content-Length", None), ("User-Agent", "KerbstoneTelemetry/1.0"),
                  ("Cache-Control", "no-cache")],
}


def percent_encode(text):
    """The form's encoding: UTF-8, every byte outside A-Z a-z 0-9 - . _ ~ as %XX in capitals."""
    safe = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
    return "".join(chr(b) if b in safe else f"%{b:02X}" for b in text.encode("utf-8"))


def expected_record_body(expected, lap):
    """The lap record's form, byte for byte, as the program sends it on a first try: the twenty
    pairs in their order with the expectation's values (written as the program writes numbers)."""
    values = dict(expected["session"])
    values["action"] = "log_lap"
    values.update({k: str(v) for k, v in lap.items()})
    return "&".join(f"{k}={percent_encode(values[k])}" for k in lap_report.FORM_KEYS)


def request_kind(r):
    if r["path"] == "/api/submit-telemetry":
        return "telemetry"
    if r["path"] == "/api/iracing" and r["body"].startswith("action=log_lap"):
        return "log_lap"
    return None


def request_lap(r):
    """(subsession_id, lap_number) as integers, or None for a body without them."""
    kind = request_kind(r)
    try:
        if kind == "log_lap":
            fields = dict(urllib.parse.parse_qsl(r["body"], keep_blank_values=True))
            return int(fields["subsession_id"]), int(fields["lap_number"])
        if kind == "telemetry":
            doc = json.loads(r["body"])
            return int(doc["subsession_id"]), int(doc["lap_number"])
    except (ValueError, KeyError, TypeError):
        return None
    return None


def answered(r):
    return 200 <= r["reply_status"] < 300


class ServiceFollower:
    """Drives the service stand-in from the scenario's "service" commands, which the simulator
    stand-in records at the row they stand at:

        service up                  answers normally
        service refuse [SECONDS]    the port is closed: connections are refused
        service PRESET [SECONDS]    every request (the key check too) gets the stand-in's preset
                                    (http503, http500, http429, hang...)
        with SECONDS, the state lasts that many seconds of wall time (the program's retries run
        on it), then the service is up again
        service lap N PRESET        lap N's record and trace get PRESET, whatever else happens

    Commands before the scenario's first row are the service's state when the program starts."""

    def __init__(self, run, scenario_path):
        self.run = run
        self.base = {}
        self.laps = {}
        self.until = None  # wall time at which a timed state ends
        self.applied = 0   # service records of the simulator already applied
        self.lap_seen = {}  # (subsession, lap) -> wall time the harness saw the lap end
        self.changes = []  # (wall time, words) as applied
        for raw in pathlib.Path(scenario_path).read_text().splitlines():
            words = raw.split("#", 1)[0].split()
            if not words or words[0] in ("track", "heading", "corner_speed", "player", "var", "layout",
                                         "session_text"):
                continue
            if words[0] in ("lap", "idle"):
                break
            if words[0] == "service":
                self._apply(words[1:])
                self.applied += 1

    def _apply(self, words):
        now = time.time()
        self.changes.append((now, words))
        self.until = None
        if words[0] == "lap":
            self.laps[words[1]] = words[2]
        elif words[0] == "up":
            self.base = {}
        else:
            if words[0] == "refuse":
                self.base = {"listen": False}
            else:
                preset = words[0]
                self.base = {"verify": [preset], "log_lap": preset, "telemetry": preset}
            if len(words) > 1:
                self.until = now + float(words[1])
        script = dict(self.base)
        if self.laps:
            script["laps"] = dict(self.laps)
        self.run.set_script(script)

    def script(self):
        script = dict(self.base)
        if self.laps:
            script["laps"] = dict(self.laps)
        return script

    def poll(self):
        now = time.time()
        if self.until is not None and now >= self.until:
            e2e.log("the timed service state is over: the service is up")
            self._apply(["up"])
        events = self.run.sim_events()
        services = [e for e in events if e.get("event") == "service"]
        for e in services[self.applied:]:
            e2e.log(f"service from row {e['row']}: {' '.join(e['args'])}")
            self._apply(e["args"])
        self.applied = max(self.applied, len(services))
        subsession = None
        for e in events:
            if e.get("event") == "session":
                subsession = e["sessionUniqueId"]
            elif e.get("event") == "lap":
                self.lap_seen.setdefault((subsession, e["lap"]), now)

    def wait(self, predicate, timeout, what):
        """wait_until that keeps following the scenario meanwhile."""
        def step():
            self.poll()
            return predicate()
        return e2e.wait_until(step, timeout, what, interval=0.1)

    def service_return(self):
        """The stand-in's time of the last change from a fault to answering normally, or None."""
        back = None
        previous_ok = True
        for change in self.run.service_changes():
            script = change["script"]
            ok = change["listening"] and all(
                lap_report_preset_ok(script.get(kind)) for kind in ("log_lap", "telemetry")) and \
                lap_report_preset_ok((script.get("verify") or ["success"])[-1], verify=True)
            if ok and not previous_ok:
                back = change["time"]
            previous_ok = ok
        return back


def lap_report_preset_ok(entry, verify=False):
    if entry is None:
        return True
    return entry in (("success", "success-newer") if verify else ("ok",))


def check_delivery(requests, expected, port, refused=(), returned=None, waiting_at_return=(), lost=None):
    """Every lap record and trace of the expectation answered 2xx exactly once and never sent
    again after it, records answered in lap order, every attempt byte for byte the first try's
    request, and the laps that waited for the service answered within RETURN_DEADLINE of its
    return. Laps in `refused` are never answered 2xx and never sent twice; records and traces in
    `lost` ({"records": keys, "traces": keys}: their outbox file was damaged) are never sent."""
    lost = lost or {"records": set(), "traces": set()}
    uploads = sorted([r for r in requests if request_kind(r)], key=lambda r: r["time"])
    by_lap = {}
    for r in uploads:
        by_lap.setdefault((request_kind(r), request_lap(r)), []).append(r)
    e2e.check(all(request_lap(r) is not None for r in uploads), "every upload names its session and lap")

    # The wire: headers in order with their values, the length that of the body.
    for r in uploads:
        want = [(n, v.format(port=port) if v else str(len(r["body_bytes"]))) for n, v in WIRE[request_kind(r)]]
        got = [(n, v) for n, v in r["headers"]]
        if got != want:
            e2e.check(False, f"{request_kind(r)} {request_lap(r)}: the headers of a first try {got}")
    e2e.check(True, f"all {len(uploads)} uploads carry a first try's headers, in order")

    record_bodies = {}
    for lap in expected["laps"]:
        key = (lap["subsession_id"], lap["lap_number"])
        body = expected_record_body(expected, lap)
        record_bodies[key] = body
        attempts = by_lap.get(("log_lap", key), [])
        e2e.check(all(a["body"] == body for a in attempts),
                  f"lap record {key}: each of its {len(attempts)} attempt(s) is the first try's form byte for byte")
        done = [i for i, a in enumerate(attempts) if answered(a)]
        if key in lost["records"]:
            e2e.check(not attempts, f"lap record {key}, whose file was damaged, was never sent")
            continue
        e2e.check(attempts, f"lap record {key} was sent")
        if key in refused:
            e2e.check(not done and len(attempts) == 1, f"refused lap record {key}: sent once, never answered 2xx "
                      f"({[a['reply_status'] for a in attempts]})")
            continue
        e2e.check(len(done) == 1 and done[0] == len(attempts) - 1,
                  f"lap record {key}: answered 2xx exactly once and not sent after it "
                  f"({[a['reply_status'] for a in attempts]})")
    for t in expected["traces"]:
        key = (t["subsession_id"], t["lap_number"])
        attempts = by_lap.get(("telemetry", key), [])
        if key in lost["traces"]:
            e2e.check(not attempts, f"trace {key}, whose file was damaged, was never sent")
            continue
        if key in refused:
            e2e.check(len(attempts) <= 1 and not any(answered(a) for a in attempts),
                      f"refused lap {key}'s trace: sent at most once, never answered 2xx")
            continue
        e2e.check(attempts, f"trace {key} was sent")
        first = attempts[0]["body_bytes"]
        e2e.check(all(a["body_bytes"] == first for a in attempts),
                  f"trace {key}: each of its {len(attempts)} attempt(s) is byte for byte the first")
        canonical = json.dumps(json.loads(first), separators=(",", ":"), sort_keys=True).encode()
        e2e.check(canonical == first, f"trace {key}: the compact JSON the program writes, nothing added or cut")
        done = [i for i, a in enumerate(attempts) if answered(a)]
        e2e.check(len(done) == 1 and done[0] == len(attempts) - 1,
                  f"trace {key}: answered 2xx exactly once and not sent after it "
                  f"({[a['reply_status'] for a in attempts]})")
    known = {("log_lap", k) for k in record_bodies} | {("telemetry", (t["subsession_id"], t["lap_number"]))
                                                       for t in expected["traces"]}
    strays = sorted(str(k) for k in by_lap if k not in known)
    e2e.check(not strays, f"no upload of a lap the scenario does not record {strays}")

    order = [request_lap(r) for r in uploads if request_kind(r) == "log_lap" and answered(r)]
    e2e.check(order == sorted(order, key=lambda k: [(l["subsession_id"], l["lap_number"])
                                                    for l in expected["laps"]].index(k)),
              f"lap records answered in lap order {[k[1] for k in order]}")

    # A lap that ended before the return but had been taken earlier (before an outage began) was
    # not waiting.
    waiting_at_return = [k for k in waiting_at_return if not any(
        answered(a) and a["time"] < returned for kind in ("log_lap", "telemetry") for a in by_lap.get((kind, k), []))
    ] if returned is not None else []
    if returned is not None and waiting_at_return:
        last = max(a["time"] for k in waiting_at_return for kind in ("log_lap", "telemetry")
                   for a in by_lap.get((kind, k), []) if answered(a))
        e2e.log(f"the last of {len(waiting_at_return)} waiting laps was answered {last - returned:.1f} s "
                f"after the service came back")
        FIGURES["return_to_last_answer"] = last - returned
        FIGURES["waiting_laps"] = len(waiting_at_return)
        e2e.check(last - returned <= RETURN_DEADLINE,
                  f"the waiting laps were answered within {RETURN_DEADLINE} s of the service's return "
                  f"({last - returned:.1f} s)")
    return by_lap


def with_bytes(requests):
    for r in requests:
        r["body_bytes"] = base64.b64decode(r["body_base64"])
    return requests


def wait_all_answered(follower, expected, no_records, no_traces, timeout):
    def done():
        reqs = follower.run.requests()
        ok = {(request_kind(r), request_lap(r)) for r in reqs if request_kind(r) and answered(r)}
        laps = all(("log_lap", (l["subsession_id"], l["lap_number"])) in ok for l in expected["laps"]
                   if (l["subsession_id"], l["lap_number"]) not in no_records)
        traces = all(("telemetry", (t["subsession_id"], t["lap_number"])) in ok for t in expected["traces"]
                     if (t["subsession_id"], t["lap_number"]) not in no_traces)
        return laps and traces
    follower.wait(done, timeout, "every lap record and trace answered 2xx")


def outbox_holds(run, bodies):
    """Whether each of the bodies (bytes) is somewhere in the outbox's files."""
    files = list(run.outbox_files().values())
    return all(any(b in f for f in files) for b in bodies)


def run_delivery_case(args):
    delivery = DELIVERY[args.case]
    expected = load_expectation(delivery["scenario"])
    rate = expected["rate"]
    refused = set(tuple(k) for k in delivery.get("refused", []))
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    state = os.environ["KERBSTONE_WINE_STATE"]
    run = live_run.LiveRun(state, work, args.program, args.sim, args.importer, port=args.port,
                           own_state=args.own_state)
    waiting = []
    returned = None
    run.damaged_laps = lost = {"records": set(), "traces": set()}
    try:
        run.open()
        run.write_key(KEY)
        follower = ServiceFollower(run, expected["scenario_path"])
        run.start_service(follower.script())
        if delivery.get("read_only"):
            # An outbox folder that nothing can be written to, not even by root: immutable.
            run.outbox_dir().mkdir(parents=True)
            subprocess.run(["chattr", "+i", str(run.outbox_dir())], check=True)
        window = run.start_program()
        if not follower.base:
            run.wait_verified(40)
        run.hide_to_tray()

        duration = scenario_wall_seconds(expected["scenario_path"], rate)
        sim = run.start_sim(expected["scenario_path"], rate)
        follower.wait(lambda: sim.proc.poll() is not None, duration + 120, "the simulator stand-in to end")
        e2e.check(sim.wait_exit(5) == 0, f"the simulator stand-in played {expected['scenario']}")
        follower.poll()

        if delivery.get("kill"):
            # Every lap waits (the service refuses): its record is in the outbox, byte for byte.
            bodies = [expected_record_body(expected, lap).encode() for lap in expected["laps"]]
            follower.wait(lambda: outbox_holds(run, bodies), 30,
                          f"the {len(bodies)} waiting lap records in the outbox, as their exact forms")
            e2e.check(not any(request_kind(r) for r in run.requests()), "nothing was uploaded while the port was closed")
            code = run.kill_program()
            e2e.log(f"killed with taskkill /F (exit code {code}); the outbox holds {sorted(run.outbox_files())}")
            if delivery.get("bad_files"):
                damage_outbox(run, expected)
            follower._apply(["up"])
            window = run.start_program()
            run.wait_verified(90)
            run.hide_to_tray()
            lost = run.damaged_laps

        wait_all_answered(follower, expected, refused | lost["records"], refused | lost["traces"], 150)
        returned = follower.service_return()
        waiting = [k for k, t in follower.lap_seen.items() if returned is not None and t < returned]
        time.sleep(3)  # anything arriving now would be one too many
        if delivery.get("bad_files"):
            check_bad_files_moved(run)
        e2e.check(run.program.running(), "the program is still running")
        run.show_again()
        shot = run.session.screenshot()
        e2e.check(window.main_screen(shot) and window.dot(shot) == "green",
                  "the main screen shows the green dot after the laps")
        window.save(work / "window-after-laps.png")
        code = run.exit_program()
        e2e.check(code == 0, f"the program ended with exit code {code}")
    finally:
        keep_log(run)
        outbox_after = run.outbox_files() if run.session else {}
        run.close()

    requests = with_bytes(run.requests())
    e2e.log(f"{len(requests)} requests; the service came back at {returned}; laps waiting then: {sorted(waiting)}")
    check_delivery(requests, expected, args.port, refused, returned,
                   [k for k in waiting if k not in refused and k not in lost["records"]], lost)

    # What arrived, read as the service reads it: the same checks as a run without faults.
    answered_records = [(pairs, fields) for (pairs, fields), r in
                        zip(lap_report.lap_records(requests), [r for r in requests if request_kind(r) == "log_lap"])
                        if answered(r)]
    kept = dict(expected)
    kept["laps"] = [l for l in expected["laps"]
                    if (l["subsession_id"], l["lap_number"]) not in refused | lost["records"]]
    kept["traces"] = [t for t in expected["traces"]
                      if (t["subsession_id"], t["lap_number"]) not in refused | lost["traces"]]
    check_lap_records(answered_records, kept, [r for r in requests if answered(r)])
    sim_events = run.sim_events()
    track = lap_report.Track.from_sim_record(sim_events)
    traces = [json.loads(r["body"]) for r in requests if request_kind(r) == "telemetry" and answered(r)]
    check_traces(traces, kept, sim_events, track, rate)

    lines = [line[22:] for line in LAST_LOG]
    worker_lines = [line for line in lines if line in WORKER_LINES]
    e2e.check(worker_lines == expected["log"], f"the log's worker lines {worker_lines}")
    sent = lines.count(SENT)
    e2e.check(sent == len(kept["laps"]), f"{sent} \"{SENT}\" lines for {len(kept['laps'])} lap records")
    e2e.check(not any(KEY in line for line in lines), "the key is nowhere in the log")
    if refused:
        for key in refused:
            check_refused(outbox_after, expected, key, lines)
    if delivery.get("read_only"):
        others = [line for line in lines if line not in WORKER_LINES and line != SENT]
        e2e.check(len(others) == 1, f"one log line says the outbox cannot be written {others}")
    else:
        waiting_left = [name for name in outbox_after if not name.startswith("refused")]
        e2e.check(not waiting_left, f"nothing is left waiting in the outbox {waiting_left}")
    for name, data in outbox_after.items():
        e2e.check(KEY.encode() not in data, f"outbox file {name} does not hold the key")


WORKER_LINES = {"Worker thread started.", "Connected to simulator.", "Disconnected."}
# What a delivery case measured, for the benchmark that runs one (bench/delivery).
FIGURES = {}


def check_refused(outbox_after, expected, key, lines):
    """The refused lap's record is in outbox\\refused\\ with its form, the status and the reply."""
    lap = next(l for l in expected["laps"] if (l["subsession_id"], l["lap_number"]) == key)
    body = expected_record_body(expected, lap).encode()
    refused_files = {n: d for n, d in outbox_after.items() if n.replace("\\", "/").startswith("refused/")}
    e2e.log(f"outbox\\refused\\ holds {sorted(refused_files)}")
    holding = [n for n, d in refused_files.items() if body in d]
    e2e.check(holding, f"lap {key}'s record is in outbox\\refused\\ as its exact form")
    together = b"".join(refused_files.values())
    e2e.check(b"400" in together and b"Invalid lap data" in together,
              "outbox\\refused\\ keeps the status (400) and the service's reply")
    e2e.check(any("400" in line for line in lines), "a log line names the refusal's status")


def damage_outbox(run, expected):
    """Cuts the second lap's record file in half and adds a file of garbage named like the
    waiting files, as a crash mid-write or a foreign program could leave them."""
    files = run.outbox_files()
    body = expected_record_body(expected, expected["laps"][1]).encode()
    victim = next((n for n, d in files.items() if body in d and not n.startswith("refused")), None)
    e2e.check(victim is not None, "the second lap's record file in the outbox")
    path = run.outbox_dir() / victim
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    garbage_name = "".join("9" if c.isdigit() else c for c in pathlib.PurePath(victim).name)
    if garbage_name == pathlib.PurePath(victim).name:
        garbage_name = "zz-" + garbage_name
    garbage = (run.outbox_dir() / victim).parent / garbage_name
    garbage.write_bytes(bytes(range(256)) * 8 + b"\x00\xff not a lap \x00")
    run.damaged = {"truncated": (victim, data[: len(data) // 2]),
                   "garbage": (str(garbage.relative_to(run.outbox_dir())), garbage.read_bytes())}
    key = (expected["laps"][1]["subsession_id"], expected["laps"][1]["lap_number"])
    run.damaged_laps["records"].add(key)
    if b'"points"' in data:  # the lap's trace was in the same file
        run.damaged_laps["traces"].add(key)
    e2e.log(f"cut {victim} from {len(data)} to {len(data) // 2} bytes; garbage written to {garbage.name}")


def check_bad_files_moved(run):
    files = run.outbox_files()
    for what, (name, data) in run.damaged.items():
        e2e.check(name not in files, f"the {what} file {name} is no longer among the waiting files")
        e2e.check(any(n.replace("\\", "/").startswith("refused/") and d == data for n, d in files.items()),
                  f"the {what} file was moved to outbox\\refused\\ unchanged")
    sent = {base64.b64decode(r["body_base64"]) for r in run.requests()}
    e2e.check(not any(d in sent for _, d in run.damaged.values()), "neither damaged file was sent")
    for what, (name, _) in run.damaged.items():
        e2e.check(any(pathlib.PurePath(name).name in line for line in run.log_lines()),
                  f"a log line names the {what} file")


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
    parser.add_argument("--case", required=True, choices=SCENARIO_CASES + sorted(FAULTS) + [HANG_CASE] + sorted(DELIVERY))
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--importer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--own-state", action="store_true",
                        help="the Wine state folder is this case's alone (a slot of the acceptance tier)")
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
    delivery = DELIVERY.get(args.case)
    expected = load_expectation(delivery["scenario"] if delivery else fault["scenario"] if fault else args.case)
    case = run_delivery_case if delivery else run_case
    allowed = expected["log"].count("Disconnected.")
    for attempt in range(1, attempts + 1):
        try:
            case(args)
            return
        except e2e.CheckFailed:
            extra = sum(1 for line in LAST_LOG if line.endswith("] Disconnected.")) - allowed
            if extra <= 0 or attempt == attempts:
                raise
            e2e.log(f"run {attempt} saw {extra} disconnection(s) the scenario does not cause (a busy "
                    f"machine held the rows up): running the case again")


if __name__ == "__main__":
    main()
