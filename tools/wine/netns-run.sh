#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only the loopback, so that tests run
# side by side each have the service port to themselves: the program sends to one port fixed at
# build time, and each test's stand-in listens on it in the test's own namespace. Everything the
# command starts stays in the namespace: the Wine prefix's wineserver (which opens the program's
# sockets) must therefore be started by the command, not left over from another namespace.
#
#   netns-run.sh COMMAND [ARGS...]
#   netns-run.sh --check        exit 0 when this machine allows it (root, or user namespaces)
set -euo pipefail
if [ "${1:-}" = "--check" ]; then
  exec unshare --net -- true 2>/dev/null
fi
[ $# -gt 0 ] || { echo "usage: netns-run.sh COMMAND [ARGS...]" >&2; exit 2; }
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns-run "$@"
