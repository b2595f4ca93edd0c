#!/usr/bin/env bash
# Runs one Wine test in a slot: a Wine prefix and Xvfb display that the tests of a build tree take
# in turn, inside a network namespace of the test's own (netns-run.sh). Tests in different slots
# run side by side: each has its own screen for clicks and screenshots, its own single-instance
# guard and configuration file, its own simulator map (one per Wine server) and the service port
# to itself.
#
#   slot-run.sh --slots BASE [--trust IMPORTER] -- COMMAND [ARGS...]
#       CTest hands out the slots as the resource "wine_slots" (the build's resource spec file);
#       slot N is the state folder BASE-N. Run by hand, outside CTest, it takes slot 0.
#   slot-run.sh --state DIR [--trust IMPORTER] -- COMMAND [ARGS...]
#       The test brings a state folder of its own (a prefix it changes for good: a display DPI, a
#       virtual desktop, an installation) and only needs the namespace.
#
# KERBSTONE_WINE_STATE names the slot's state folder to COMMAND. Whatever a previous test left
# running in the state (its Wine server and display, started in that test's namespace) is stopped
# before COMMAND, so that the Wine server that opens the program's sockets is this test's, and
# again after it. --trust imports the service stand-in's test CA into the prefix with IMPORTER
# (once per prefix and CA), for tests whose program talks to the stand-in. A lock on the state
# folder keeps two runs out of one slot even without CTest's allocation.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
standin="$here/../service_standin/run_standin.sh"

usage() { sed -n '2,20p' "${BASH_SOURCE[0]}" >&2; exit 2; }

inside=false slots="" state="" importer=""
while [ $# -gt 0 ]; do
  case "$1" in
    --inside) inside=true; shift ;;
    --slots) slots=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --trust) importer=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -gt 0 ] || usage

if ! $inside; then
  if [ -z "$state" ]; then
    [ -n "$slots" ] || usage
    # CTest's allocation, e.g. "id:2,slots:1".
    group=${CTEST_RESOURCE_GROUP_0_WINE_SLOTS:-id:0,slots:1}
    id=${group#id:}
    id=${id%%,*}
    state="$slots-$id"
  fi
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  trust=()
  [ -z "$importer" ] || trust=(--trust "$importer")
  # flock -o: the lock stays with flock itself, not with the Wine server or display the test starts.
  exec flock -o "$state/.slot-lock" "$here/netns-run.sh" "$0" --inside --state "$state" \
    ${trust[@]+"${trust[@]}"} -- "$@"
fi

export KERBSTONE_WINE_STATE="$state"
stop_state() { "$here/wine-env.sh" stop "$state" >/dev/null 2>&1 || true; }
stop_state
trap stop_state EXIT
if [ -n "$importer" ]; then
  "$standin" trust "$state" "$importer" >/dev/null
fi
status=0
"$@" || status=$?
exit $status
