#!/usr/bin/env python3
"""CPU time of Kerbstone.exe under Wine, per minute of wall time, with its status window visible
and with it hidden in the tray, while the simulator stand-in publishes 60 rows a second and the
service stand-in has verified the key. Not a test: it prints figures for docs/performance.md.

    bench/app/program_cpu.py --build BUILD_DIR [--seconds 60]

BUILD_DIR is a Windows build tree (e.g. `cmake --preset wintest -B build/wintest`, with the
targets Kerbstone, sim_standin and kerbstone_import_ca built). The figures are the process's
user + system time from /proc, so they count the program's own threads (UI thread with its
16 ms frame timer, worker) and not the Wine server or X server.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "e2e"))
import kerbstone_screens as ks  # noqa: E402
from kerbstone_e2e import Session, log, wait_until, windows_path  # noqa: E402

STANDIN = ROOT / "tools" / "service_standin" / "run_standin.sh"
SCENARIO = pathlib.Path(__file__).resolve().parent / "steady-laps.scenario"


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def measure(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start) * 60.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    state = build / "wine-state"
    program = build / "app" / "Kerbstone.exe"
    simulator = build / "tools" / "sim_standin" / "sim_standin.exe"
    importer = build / "tools" / "wine_certs" / "kerbstone_import_ca.exe"

    with Session(state, build / "bench-program-cpu") as session:
        subprocess.run([str(STANDIN), "trust", str(state), str(importer)], check=True, timeout=300)
        run_dir = session.work_dir / "standin"
        subprocess.run([str(STANDIN), "start", str(run_dir), str(state)], check=True, timeout=180)
        session.add_cleanup(lambda: subprocess.run([str(STANDIN), "stop", str(run_dir)], check=False))
        ks.clear_program_files(session)
        ks.write_key(session, "kb-bench")

        kerbstone = session.start_program(program)
        window = ks.find_status_window(session)
        window.wait_for(lambda s: window.shows(s, ks.STATUS_DOT, ks.DOT_GREEN), "the verified key", 30)
        ready = session.work_dir / "simulator.ready"
        ready.unlink(missing_ok=True)
        session.start_program(simulator, name="sim_standin.exe", args=[
            windows_path(SCENARIO), "--rate", "60", "--ready", windows_path(ready), "--quiet"])
        wait_until(ready.exists, 60, "the simulator stand-in")
        time.sleep(6)  # connected, session loaded, driving

        pid = kerbstone.proc.pid
        visible = measure(pid, args.seconds)
        log(f"window visible: {visible:.2f} s of CPU per minute")
        session.start_program(program, name="second copy").wait_exit(30)  # hides the window
        session.wait_no_window(ks.TITLE)
        hidden = measure(pid, args.seconds)
        log(f"window hidden:  {hidden:.2f} s of CPU per minute")
        print(f"| window visible | {visible:.2f} s | {visible / 60 * 100:.1f} % of one core |")
        print(f"| window hidden  | {hidden:.2f} s | {hidden / 60 * 100:.1f} % of one core |")


if __name__ == "__main__":
    main()
