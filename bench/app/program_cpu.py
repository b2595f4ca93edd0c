#!/usr/bin/env python3
"""CPU time of Kerbstone.exe under Wine, per minute of wall time, in four states of its status
window, with the service stand-in having verified the key. Not a test: it prints figures for
docs/performance.md.

    bench/app/program_cpu.py --build BUILD_DIR [--seconds 60] [--spinner-seconds 20]

The states, measured in this order:
  1. visible idle: the main screen, no simulator running, nothing on it changes;
  2. visible with laps arriving: the main screen while the simulator stand-in publishes 60 rows a
     second (bench/app/steady-laps.scenario) and laps complete;
  3. settings with the spinner: "SAVE & VERIFY" against a stand-in that holds its reply, so the
     spinner turns for the whole window (kept shorter than WinINet's receive timeout);
  4. hidden in the tray (a second start hides the window), the simulator still running.

BUILD_DIR is a Windows build tree (e.g. `cmake --preset wintest -B build/wintest`, with the
targets Kerbstone, sim_standin and kerbstone_import_ca built); the service stand-in listens on the
port the tree was built for. The figures are the process's
user + system time from /proc, so they count the program's own threads (UI thread with its
16 ms frame timer, worker) and not the Wine server or X server. The load average beside each
figure says how busy the machine was.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "e2e"))
sys.path.insert(0, str(ROOT / "tools" / "demo"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, check, log, wait_until, windows_path  # noqa: E402
from live_run import build_service_port  # noqa: E402

STANDIN = ROOT / "tools" / "service_standin" / "run_standin.sh"
SCENARIO = pathlib.Path(__file__).resolve().parent / "steady-laps.scenario"


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def measure(pid, seconds, what):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    per_minute = (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start) * 60.0
    load = os.getloadavg()[0]
    log(f"{what}: {per_minute:.2f} s of CPU per minute (load average {load:.1f})")
    return what, seconds, per_minute, load


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--spinner-seconds", type=float, default=20.0,
                        help="the spinner's window; the held reply lasts 10 s longer")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    state = build / "wine-state"
    program = build / "app" / "Kerbstone.exe"
    simulator = build / "tools" / "sim_standin" / "sim_standin.exe"
    importer = build / "tools" / "wine_certs" / "kerbstone_import_ca.exe"

    with Session(state, build / "bench-program-cpu") as session:
        subprocess.run([str(STANDIN), "trust", str(state), str(importer)], check=True, timeout=300)
        run_dir = session.work_dir / "standin"
        script = session.work_dir / "standin-script.json"
        script.write_text("{}")  # the default replies: the key verifies at once
        subprocess.run([str(STANDIN), "start", str(run_dir), str(state), "--script", str(script),
                        "--port", str(build_service_port(build))], check=True, timeout=180)
        session.add_cleanup(lambda: subprocess.run([str(STANDIN), "stop", str(run_dir)], check=False))
        ks.clear_program_files(session)
        ks.write_key(session, "kb-bench")

        kerbstone = session.start_program(program)
        pid = kerbstone.proc.pid
        window = ks.find_status_window(session)
        window.wait_for(lambda s: window.shows(s, ks.STATUS_DOT, ks.DOT_GREEN), "the verified key", 30)
        session.move(*window.at(ks.BACKGROUND_POINT))  # the pointer rests where nothing hovers
        time.sleep(2)
        rows = [measure(pid, args.seconds, "visible, main screen, idle")]

        ready = session.work_dir / "simulator.ready"
        ready.unlink(missing_ok=True)
        session.start_program(simulator, name="sim_standin.exe", args=[
            windows_path(SCENARIO), "--rate", "60", "--ready", windows_path(ready), "--quiet"])
        wait_until(ready.exists, 60, "the simulator stand-in")
        time.sleep(6)  # connected, session loaded, driving
        rows.append(measure(pid, args.seconds, "visible, main screen, laps arriving at 60 rows/s"))

        # The next verification waits before its reply, so the spinner turns all along.
        script.write_text(json.dumps({"verify": [
            {"status": 200, "body": '{"status":"success"}', "delay": args.spinner_seconds + 10}]}))
        window.click(ks.SETTINGS_ICON)
        time.sleep(0.5)
        window.click(ks.UPDATE_KEY_BUTTON)
        window.wait_for(window.key_prompt, "the key entry prompt")
        window.click(ks.KEY_FIELD)
        session.type_text("kb-bench")
        window.click(ks.SAVE_BUTTON)
        session.wait_pixels(lambda s: len(window.pixels_in(s, ks.SPINNER_BOX, ks.SPINNER)) > 20, 10,
                            "the settings screen with its spinner")
        session.move(*window.at(ks.BACKGROUND_POINT))
        rows.append(measure(pid, args.spinner_seconds, "visible, settings screen, spinner turning"))
        check(len(window.pixels_in(session.screenshot(), ks.SPINNER_BOX, ks.SPINNER)) > 20,
              "the spinner turned for the whole measurement")

        session.start_program(program, name="second copy").wait_exit(30)  # hides the window
        session.wait_no_window(ks.TITLE)
        time.sleep(2)
        rows.append(measure(pid, args.seconds, "hidden in the tray, laps arriving"))

        print("| Status window | Window | CPU per minute | Share of one core | Load average |")
        print("| --- | --- | --- | --- | --- |")
        for what, seconds, per_minute, load in rows:
            print(f"| {what} | {seconds:.0f} s | {per_minute:.2f} s | {per_minute / 60 * 100:.2f} % | {load:.1f} |")


if __name__ == "__main__":
    main()
