#!/usr/bin/env bash
# The test Wine environment of one build tree: a 64-bit prefix, an Xvfb display and the
# font replacements that make DirectWrite draw "Segoe UI" and "Consolas".
#
#   wine-env.sh setup STATE   make the prefix (once) and start Xvfb (if not running)
#   wine-env.sh stop STATE    stop the prefix's wineserver and the Xvfb display
#   wine-env.sh env STATE     print the environment as shell assignments
#
# STATE is a folder of the build tree; several tests may call setup at once (a lock serialises).
set -euo pipefail

cmd=${1:?usage: wine-env.sh setup|stop|env STATE}
state=${2:?usage: wine-env.sh setup|stop|env STATE}
mkdir -p "$state"
state=$(cd "$state" && pwd)

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

print_env() {
  echo "export WINEPREFIX='$WINEPREFIX' WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='"
  if [ -f "$state/display" ]; then
    echo "export DISPLAY=:$(cat "$state/display")"
  fi
}

xvfb_running() {
  [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null
}

start_xvfb() {
  xvfb_running && return 0
  rm -f "$state/display" "$state/xvfb.pid"
  # -displayfd picks a free display and reports its number once the server accepts clients.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display.tmp" \
    >"$state/xvfb.log" 2>&1 </dev/null 9>&- &
  echo $! > "$state/xvfb.pid"
  for _ in $(seq 1 100); do
    if [ -s "$state/display.tmp" ]; then
      tr -d '\n ' < "$state/display.tmp" > "$state/display"
      rm -f "$state/display.tmp"
      return 0
    fi
    sleep 0.1
  done
  echo "wine-env: Xvfb did not start (see $state/xvfb.log)" >&2
  return 1
}

# The Wine server closes the default desktop 1 s after its last program has ended, and its desktop
# process (explorer) then quits. A program started just then can open the desktop being closed
# and wait for it for good: no window ever appears. One program that never ends keeps the desktop
# in use for as long as the server runs: cmd's "pause" reading a FIFO that never has data (opened
# for reading and writing, so it never ends either). It ends with the server.
start_desktop_anchor() {
  if [ -f "$state/anchor.pid" ] && kill -0 "$(cat "$state/anchor.pid")" 2>/dev/null; then
    return 0
  fi
  [ -p "$state/anchor.fifo" ] || mkfifo "$state/anchor.fifo"
  setsid wine cmd.exe /c pause <>"$state/anchor.fifo" >/dev/null 2>&1 9>&- &
  echo $! > "$state/anchor.pid"
}

case "$cmd" in
  setup)
    exec 9>"$state/.lock"
    flock 9
    start_xvfb
    export DISPLAY=":$(cat "$state/display")"
    if [ ! -f "$WINEPREFIX/.kerbstone-ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >"$state/wineboot.log" 2>&1 9>&-
      for pair in "Segoe UI=DejaVu Sans" "Consolas=DejaVu Sans Mono"; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /t REG_SZ \
          /d "${pair#*=}" /f >>"$state/wineboot.log" 2>&1 9>&-
      done
      wineserver -w
      touch "$WINEPREFIX/.kerbstone-ready"
    fi
    # Keep one wineserver and Wine's own service processes running, started with no inherited
    # output: otherwise the first test to start them would hand them its output pipe, and CTest
    # waits for every holder of that pipe to exit.
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    start_desktop_anchor
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
    ;;
  stop)
    if [ -d "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null || true
    fi
    if xvfb_running; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$state/display" "$state/xvfb.pid" "$state/anchor.pid"
    ;;
  env)
    print_env
    ;;
  *)
    echo "wine-env: unknown command $cmd" >&2
    exit 2
    ;;
esac
