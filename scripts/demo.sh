#!/usr/bin/env bash
# The main job: builds the Windows program and runs it under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build build/windows -j"$(nproc)"
state="$root/build/windows/wine-state"
tools/wine/wine-env.sh setup "$state"
status=0
tools/wine/wine-run.sh --state "$state" -- build/windows/app/Kerbstone.exe || status=$?
tools/wine/wine-env.sh stop "$state"
echo "Kerbstone.exe exited with code $status"
exit $status
