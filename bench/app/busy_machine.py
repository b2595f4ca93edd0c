#!/usr/bin/env python3
"""Rows taken and traces on a quiet and on a busy machine: the real Kerbstone.exe under Wine beside
the simulator stand-in playing bench/app/busy-laps.scenario at 60 rows a second and the service
stand-in, once as the machine is and once with CPU hogs at normal priority keeping every core busy.
Not a test: it prints figures for docs/performance.md.

    bench/app/busy_machine.py --build BUILD_DIR [--port N] [--hogs N] [--modes quiet,busy] [--rate 60]

BUILD_DIR is a Windows build tree (e.g. `cmake --preset windows -DKERBSTONE_SERVICE_PORT=N`, with
the targets Kerbstone, sim_standin and kerbstone_import_ca built); --port is the service port it
was built for, by default the one its CMake cache names. --rate plays the rows faster than the simulator's 60 a second (each row is still
1/60 s of simulator time), as a stand-in for a machine far busier than the hogs make it. The
program runs at normal priority (also when this script runs as root, where the
shared run helpers would raise it); the simulator stand-in keeps the raised priority those helpers
give it as root, so that it publishes its rows on time and what is measured is the program's reader.

For each mode it reports: rows taken / rows published over laps 2 to 11 (a trace holds one point
per row taken; lap 1's trace also holds the rows before the first lap), the worst distance of any
trace point from the true track (the measure of the acceptance suite, tools/demo/lap_report.py),
and the lap records and traces received by the service stand-in.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "demo"))
sys.path.insert(0, str(ROOT / "tests" / "acceptance"))
import acceptance_test  # noqa: E402  (trace_rows: the rows the stand-in published for a lap)
import lap_report  # noqa: E402
import live_run  # noqa: E402
from live_run import e2e  # noqa: E402

SCENARIO = pathlib.Path(__file__).resolve().parent / "busy-laps.scenario"
LAPS = 11            # laps the scenario drives; each makes one lap record and one trace
COUNTED_FROM = 2     # lap 1's trace also holds the idle rows since the session was loaded
HOG = "while True: pass"


def normal_priority(pid):
    """Puts every thread of the process back at nice 0 (nice is per thread on Linux; threads
    started later inherit it from the thread that starts them)."""
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            os.setpriority(os.PRIO_PROCESS, int(task.name), 0)
        except OSError:
            pass


def start_hogs(count):
    return [subprocess.Popen([sys.executable, "-c", HOG], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(count)]


def stop_hogs(hogs):
    for h in hogs:
        h.kill()
    for h in hogs:
        h.wait()


def run_mode(args, mode):
    build = pathlib.Path(args.build).resolve()
    work = build / "bench-busy-machine" / mode
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    run = live_run.LiveRun(build / "wine-state", work, build / "app" / "Kerbstone.exe",
                           build / "tools" / "sim_standin" / "sim_standin.exe",
                           build / "tools" / "wine_certs" / "kerbstone_import_ca.exe",
                           port=args.port or live_run.build_service_port(build))
    hogs = []
    loads = []
    try:
        run.open()
        run.write_key("kb-bench-busy")
        run.start_service({})
        run.start_program()
        normal_priority(run.program.proc.pid)
        run.wait_verified(60)
        run.hide_to_tray()  # as a racer drives: the window is not drawn
        if mode == "busy":
            hogs = start_hogs(args.hogs)
            time.sleep(2)
        loads.append(os.getloadavg()[0])
        duration = acceptance_test.scenario_wall_seconds(SCENARIO, args.rate)
        sim = run.start_sim(SCENARIO, args.rate)
        deadline = time.monotonic() + duration + 180
        while sim.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(10)
            loads.append(os.getloadavg()[0])
        e2e.check(sim.wait_exit(5) == 0, "the simulator stand-in played the scenario")
        stop_hogs(hogs)
        hogs = []
        try:
            run.wait_uploads(LAPS, LAPS, 60)
        except e2e.CheckFailed as failure:
            e2e.log(f"{mode}: {failure}")
        time.sleep(2)
        run.show_again()
        run.exit_program()
    finally:
        stop_hogs(hogs)
        run.close()
    return report(args, mode, work, max(loads) if loads else 0.0)


def report(args, mode, work, load):
    """The figures of a run from what it left in `work`: the service stand-in's requests, the
    simulator stand-in's record and the program's log."""
    requests = e2e.read_jsonl(work / "service" / "requests.jsonl")
    events = e2e.read_jsonl(work / "scenario.jsonl")
    log_file = work / "telemetry_log.txt"
    log_lines = log_file.read_text(encoding="latin-1").splitlines() if log_file.exists() else []
    track = lap_report.Track.from_sim_record(events)
    bodies = [b for b in lap_report.traces(requests) if b is not None]
    records = lap_report.lap_records(requests)
    published = taken = 0
    worst = first_worst = 0.0
    worst_lap = None
    for index, body in enumerate(bodies):
        lap = body.get("lap_number")
        points = body.get("points", [])
        fig = lap_report.shape_figures(points, track, 1.0)
        # The first trace begins wherever the program first connected: at the line when it
        # connected during the idle before lap 1, mid-lap when the scenario is played so fast
        # that lap 1 was already under way.
        if fig and index == 0:
            first_worst = fig["worst"]
        elif fig and fig["worst"] > worst:
            worst, worst_lap = fig["worst"], lap
        if isinstance(lap, int) and lap >= COUNTED_FROM:
            rows, _ = acceptance_test.trace_rows(events, body.get("subsession_id"), lap, lap - 1)
            if rows is not None:
                published += rows
                taken += len(points)
    disconnections = sum(1 for line in log_lines if line.endswith("] Disconnected."))
    return {
        "mode": mode,
        "hogs": args.hogs if mode == "busy" else 0,
        "taken": taken,
        "published": published,
        "share": 100.0 * taken / published if published else 0.0,
        "worst": worst,
        "worst_lap": worst_lap,
        "first": bodies[0].get("lap_number") if bodies else None,
        "first_worst": first_worst,
        "records": len(records),
        "traces": len(bodies),
        "disconnections": disconnections,
        "load": load,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", type=int, default=None)
    parser.add_argument("--hogs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--modes", default="quiet,busy")
    parser.add_argument("--rate", type=float, default=60.0)
    parser.add_argument("--report-only", action="store_true",
                        help="recompute the figures from the last runs' files without running again")
    args = parser.parse_args()
    results = []
    for mode in args.modes.split(","):
        if args.report_only:
            work = pathlib.Path(args.build).resolve() / "bench-busy-machine" / mode
            results.append(report(args, mode, work, float("nan")))
        else:
            results.append(run_mode(args, mode))
    print(f"rows published at {args.rate:g} a second of wall time")
    print("| machine | rows taken / published (laps 2-11) | worst distance from the track (traces after the first) "
          "| first trace | lap records | traces | \"Disconnected.\" lines | 1-min load average (highest seen) |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for r in results:
        what = "as it is" if r["mode"] == "quiet" else f"+ {r['hogs']} CPU hogs"
        print(f"| {what} | {r['taken']} / {r['published']} ({r['share']:.2f} %) | {r['worst']:.2f} m "
              f"(lap {r['worst_lap']}) | lap {r['first']}: {r['first_worst']:.2f} m | {r['records']} of {LAPS} | "
              f"{r['traces']} of {LAPS} | {r['disconnections']} | {r['load']:.1f} |")


if __name__ == "__main__":
    main()
