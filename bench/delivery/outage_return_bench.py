#!/usr/bin/env python3
"""Delivery after an outage: the real Kerbstone.exe under Wine, the key verified and lap 1 sent,
then the service's port closed for ten minutes of wall time while seven laps end (the scenario
tests/acceptance/scenarios/outage-10min.scenario, played in real time), then the service back.
The figure is the time from the moment the stand-in listens again to the last of the seven
waiting laps answered 2xx (its record or its trace, whichever is later). The run is the acceptance
suite's delivery case, so every check of that case holds too (each lap once, in order, byte for
byte).

    outage_return_bench.py --program Kerbstone.exe --sim sim_standin.exe
                           --importer kerbstone_import_ca.exe --work DIR --port N [--runs K]

Run it inside tools/wine/netns-run.sh with KERBSTONE_WINE_STATE naming a state folder of its own
(see docs/performance.md); one run takes about 13 minutes. Prints one line per run and the
machine's load average before and after each.
"""
import argparse
import json
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "acceptance"))
import acceptance_test  # noqa: E402


def load():
    return pathlib.Path("/proc/loadavg").read_text().split()[:3]


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "sim", "importer", "work"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    results = []
    for i in range(args.runs):
        case = argparse.Namespace(case="outage-10min", program=args.program, sim=args.sim,
                                  importer=args.importer, work=f"{args.work}/run{i + 1}", port=args.port,
                                  own_state=True)
        before = load()
        started = time.time()
        acceptance_test.FIGURES.clear()
        try:
            acceptance_test.run_delivery_case(case)
            status = "passed"
        except acceptance_test.e2e.CheckFailed as failure:
            status = f"FAILED: {failure}"
        figure = acceptance_test.FIGURES.get("return_to_last_answer")
        result = {"run": i + 1, "return_to_last_answer_s": figure,
                  "waiting_laps": acceptance_test.FIGURES.get("waiting_laps"), "checks": status,
                  "load_before": before, "load_after": load(), "wall_s": round(time.time() - started)}
        results.append(result)
        print(json.dumps(result), flush=True)
    sys.exit(0 if all(r["checks"] == "passed" for r in results) else 1)


if __name__ == "__main__":
    main()
