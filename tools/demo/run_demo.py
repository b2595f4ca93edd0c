#!/usr/bin/env python3
"""The live demo (scripts/demo.sh calls it once the programs are built): the real Kerbstone.exe
under Wine with a key in its configuration file, the service stand-in recording what arrives and
the simulator stand-in playing a race. Prints what the service received, the program's log, the
screenshots and a picture of each lap, and stops everything it started.

    run_demo.py --build DIR --scenario FILE [--work DIR] [--timeout S]

Exit status 0 when every lap of the scenario arrived as a lap record and a trace, 1 otherwise.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import lap_report  # noqa: E402
import live_run  # noqa: E402
from live_run import e2e  # noqa: E402

DEMO_KEY = "demo-key-0042"


def say(message):
    print(f"[demo {time.strftime('%H:%M:%S')}] {message}", flush=True)


def scenario_laps(scenario):
    """How many laps the scenario completes on the player's car, read from its timeline."""
    laps = 0
    for raw in pathlib.Path(scenario).read_text().splitlines():
        words = raw.split("#", 1)[0].split()
        if words and words[0] == "lap":
            laps += 1
    return laps


def run(args):
    build = pathlib.Path(args.build).resolve()
    state = build / "wine-state"
    work = pathlib.Path(args.work).resolve()
    if work.exists():
        subprocess.run(["rm", "-rf", str(work)], check=True)
    screens_dir = work / "screens"
    pictures_dir = work / "pictures"
    user_display = os.environ.get("DISPLAY") or None
    expected_laps = scenario_laps(args.scenario)
    ok = False

    port = live_run.build_service_port(build)
    run = live_run.LiveRun(state, work, build / "app" / "Kerbstone.exe",
                           build / "tools" / "sim_standin" / "sim_standin.exe",
                           build / "tools" / "wine_certs" / "kerbstone_import_ca.exe", user_display, port=port)
    started = time.monotonic()
    screens = []
    try:
        say(f"Wine prefix {state / 'prefix'}; the test CA of the service stand-in trusted there")
        run.open()
        say(f"showing the program on {'your display ' + user_display if user_display else 'a virtual X display (Xvfb)'}")
        run.write_key(DEMO_KEY)
        say(f"API key written to {run.config_file()}")
        run.start_service()
        say(f"service stand-in listening on https://localhost:{port}")
        window = run.start_program()
        say("Kerbstone.exe started; waiting for the key check (about 4 s)")
        run.wait_verified(60)
        say("key verified: the status dot is green")
        window.save(screens_dir / "1-online-before-laps.png")
        screens.append(screens_dir / "1-online-before-laps.png")

        # On a virtual display nobody watches the window, and Wine draws it in software, which
        # takes most of a processor: the demo hides it to the tray during the race, as a racer
        # would, and brings it back afterwards. On your display it stays up.
        hidden = not user_display
        if hidden:
            run.hide_to_tray()
            say("window minimised to the tray for the race (\"MINIMIZE TO TRAY\")")

        sim = run.start_sim(args.scenario, 60)
        say(f"simulator stand-in playing {args.scenario} in real time ({expected_laps} laps)")
        deadline = time.monotonic() + args.timeout
        seen = 0
        while time.monotonic() < deadline:
            recs = lap_report.lap_records(run.requests())
            if len(recs) != seen:
                for _, f in recs[seen:]:
                    judged = "clean" if f.get("is_valid") == "1" else f"{f.get('incidents')} incident(s)"
                    say(f"  lap {f.get('lap_number')} arrived: {lap_report.format_time(f.get('lap_time', 0))}, {judged}")
                seen = len(recs)
            if not sim.running():
                break
            time.sleep(0.5)
        if sim.running():
            say("the scenario did not finish in time")
        try:
            run.wait_uploads(expected_laps, expected_laps, 20)
            ok = True
        except e2e.CheckFailed as failure:
            say(str(failure))
        if hidden:
            run.show_again()
            say("window shown again by starting Kerbstone.exe a second time")
        time.sleep(1)
        window.save(screens_dir / "2-after-the-race.png")
        screens.append(screens_dir / "2-after-the-race.png")
        window.click(live_run.SETTINGS_ICON)
        time.sleep(1.5)
        window.save(screens_dir / "3-settings.png")
        screens.append(screens_dir / "3-settings.png")
        window.click(live_run.BACK_BUTTON)
        window.wait_for(window.main_screen, "the main screen after BACK", 10)
        window.click(live_run.CLOSE_ICON)
        window.wait_for(window.prompt_open, "the exit prompt", 10)
        time.sleep(0.5)
        window.save(screens_dir / "4-exit-prompt.png")
        screens.append(screens_dir / "4-exit-prompt.png")
        window.click(live_run.EXIT_APP_BUTTON)
        code = run.program.wait_exit(20)
        say(f"\"EXIT APPLICATION\" clicked: Kerbstone.exe ended with exit code {code}")
        ok = ok and code == 0
    except e2e.CheckFailed as failure:
        say(f"FAILED: {failure}")
        ok = False
    finally:
        run.close()

    nrec, ntr, pictures = lap_report.summary(run.requests(), run.sim_events(), run.log_lines(),
                                             pictures_dir, 1.0, [s for s in screens if s.exists()])
    ok = ok and nrec == expected_laps and ntr == expected_laps
    print()
    say(f"the program's log: {run.log_file} (%LOCALAPPDATA%\\Kerbstone\\telemetry_log.txt in the "
        f"Wine prefix; a copy in {run.log_copy}); the lap journal beside it, laps.csv")
    say(f"{nrec} lap records and {ntr} traces of {expected_laps} laps received in "
        f"{time.monotonic() - started:.0f} s; files in {work}")
    say("DEMO PASSED" if ok else "DEMO FAILED: not every lap arrived")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Windows build folder (build/windows)")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if args.work is None:
        args.work = str(pathlib.Path(args.build) / "demo")
    sys.exit(run(args))


if __name__ == "__main__":
    main()
