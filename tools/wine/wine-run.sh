#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine in the test prefix, on the prefix's Xvfb display, and
# returns the program's exit code.
#
#   wine-run.sh [--display] [--state DIR] -- program.exe [args...]
#
# The state folder comes from --state or KERBSTONE_WINE_STATE (set by CTest); it is set up on
# first use, so the script also works outside CTest. --display is accepted for readability: every
# run gets the display, since Wine may need one even for programs without windows.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${KERBSTONE_WINE_STATE:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --display) shift ;;
    --state) state=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ -n "$state" ] || { echo "wine-run: no state folder (--state or KERBSTONE_WINE_STATE)" >&2; exit 2; }
[ $# -gt 0 ] || { echo "wine-run: no program given" >&2; exit 2; }

"$here/wine-env.sh" setup "$state"
eval "$("$here/wine-env.sh" env "$state")"
exec wine "$@"
