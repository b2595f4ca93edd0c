#!/usr/bin/env bash
# The main job, live: installs what is missing, builds the Windows program for the loopback
# stand-ins (preset "windows") with the simulator stand-in, and runs Kerbstone.exe under Wine
# beside the simulator stand-in playing a five-lap race and the service stand-in recording what
# arrives. Prints each lap record and trace the service received, the program's log (which it
# writes to %LOCALAPPDATA%\Kerbstone\telemetry_log.txt in the Wine prefix; the demo says where), and the
# paths of the screenshots and of a picture of each lap's path over the track's true shape.
# Shows the window on your display when DISPLAY is set, else on a virtual X display (Xvfb).
# Leaves nothing running. Exit status 0 when every lap arrived.
#
#   scripts/demo.sh [SCENARIO]     (default tests/acceptance/scenarios/demo-race.scenario)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scenario=${1:-tests/acceptance/scenarios/demo-race.scenario}
started=$(date +%s)

scripts/install-deps.sh
echo "[demo] building the Windows program (build/windows)"
cmake --preset windows >/dev/null
cmake --build build/windows -j"$(nproc)" --target Kerbstone sim_standin kerbstone_import_ca

state="$root/build/windows/wine-state"
cleanup() {
  # The run stops what it started; this catches an interrupted run: the stand-in, then the
  # prefix's Wine processes and its Xvfb display.
  tools/service_standin/run_standin.sh stop "$root/build/windows/demo/service" 2>/dev/null || true
  tools/wine/wine-env.sh stop "$state" >/dev/null 2>&1 || true
}
trap cleanup EXIT
echo "[demo] preparing the Wine prefix (the first time takes a minute)"
tools/wine/wine-env.sh setup "$state"

status=0
python3 tools/demo/run_demo.py --build build/windows --scenario "$scenario" \
  --work "$root/build/windows/demo" || status=$?
cleanup
trap - EXIT
echo "[demo] finished in $(( $(date +%s) - started )) s, exit status $status"
exit $status
