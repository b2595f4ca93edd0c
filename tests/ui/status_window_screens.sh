#!/usr/bin/env bash
# Shows the real status window in each of its screens and prompts under Wine + Xvfb, saves a
# screenshot of each, checks known pixels (background, green lap time, status dot, scrim, button
# colours), and clicks through the icons and the exit prompt.
#
#   status_window_screens.sh PROBE_EXE OUT_DIR
#
# Needs KERBSTONE_WINE_STATE (set by CTest). The screenshots land in OUT_DIR as <screen>.png; with
# OUT_DIR = docs/screens this regenerates the reference images of the documentation.
set -euo pipefail
probe=${1:?usage: status_window_screens.sh PROBE_EXE OUT_DIR}
out=${2:?usage: status_window_screens.sh PROBE_EXE OUT_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools="$here/../../tools/wine"
state=${KERBSTONE_WINE_STATE:?KERBSTONE_WINE_STATE is not set}

"$tools/wine-env.sh" setup "$state"
eval "$("$tools/wine-env.sh" env "$state")"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The window's place on the screen (left, top, width, height), as the probe reports it once it
# drew: the screenshots crop it and the clicks land in it.
ox=0 oy=0 width=0 height=0
failures=0
probe_pid=

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

start_probe() {  # screen
  current=$1
  rm -f "$work/ready" "$work/quit"
  wine "$probe" "$1" "$(winepath -w "$work/ready")" "$(winepath -w "$work/quit")" \
    >"$work/probe.log" 2>&1 &
  probe_pid=$!
  for _ in $(seq 1 120); do
    if [ -f "$work/ready" ]; then
      read -r ox oy width height < <(tr -d '\r' < "$work/ready" | sed -n 's/^window=//p')
      return 0
    fi
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.25
  done
  fail "$1: the window drew no frames"
  cat "$work/probe.log" >&2 || true
  return 1
}

stop_probe() {  # expected exit code; quits the probe unless it ended by itself
  local expected=$1 rc=0
  touch "$work/quit"
  wait "$probe_pid" || rc=$?
  [ "$rc" -eq "$expected" ] || { fail "$current: probe exit code $rc, expected $expected"; cat "$work/probe.log" >&2; }
}

# Waits until the window has drawn the latest state (two timer frames are 32 ms).
settle() { sleep 0.4; }

shot() {  # name
  import -window root -crop "${width}x${height}+$ox+$oy" +repage "$out/$1.png"
}

pixel() {  # name x y -> "r g b"
  convert "$out/$1.png" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 |
    sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/'
}

expect_pixel() {  # name x y r g b [tolerance] [what]
  local name=$1 x=$2 y=$3 r=$4 g=$5 b=$6 tol=${7:-2} what=${8:-}
  local got
  got=$(pixel "$name" "$x" "$y")
  read -r gr gg gb <<<"$got"
  if (( ${gr#-} - r > tol || r - gr > tol || gg - g > tol || g - gg > tol || gb - b > tol || b - gb > tol )); then
    fail "$name ($x,$y) $what: got $got, expected $r $g $b"
  fi
}

count_colour() {  # name w h x y hex -> number of pixels of exactly that colour in the region
  convert "$out/$1.png" -crop "$2x$3+$4+$5" +repage -depth 8 txt:- | grep -ci "#$6" || true
}

expect_colour_count() {  # name w h x y hex minimum what
  local n
  n=$(count_colour "$1" "$2" "$3" "$4" "$5" "$6")
  (( n >= $7 )) || fail "$1: $8: $n pixels of #$6, expected at least $7"
}

click() {  # client x y
  xdotool mousemove $((ox + $1)) $((oy + $2)) click 1
}

# Colours as the window draws them (RGBA 0..1 times 255).
BG="23 23 31"

start_probe initial
shot main-initial
expect_pixel main-initial 5 100 $BG 1 "background"
expect_pixel main-initial 30 355 140 140 153 2 "grey status dot"
expect_pixel main-initial 27 117 36 36 46 2 "lap time panel"
expect_colour_count main-initial 300 100 20 110 00FF80 40 "green --:--.--- in the panel"
expect_pixel main-initial 309 14 51 51 64 2 "close icon background"
stop_probe 0

# --- main screen online, then offline.
start_probe main
shot main
expect_pixel main 30 355 0 255 128 2 "green status dot"
expect_colour_count main 300 100 20 110 00FF80 200 "green lap time text"
expect_colour_count main 300 35 20 40 EBEBF2 20 "headline text"
stop_probe 0

# Frames go on after the render target and its brushes were dropped, as after a lost device.
start_probe main-recreated
shot main-recreated
expect_pixel main-recreated 30 355 0 255 128 2 "green status dot after recreating the target"
expect_colour_count main-recreated 300 100 20 110 00FF80 200 "green lap time after recreating the target"
stop_probe 0
rm -f "$out/main-recreated.png"

start_probe offline
shot main-offline
expect_pixel main-offline 30 355 255 77 77 2 "red status dot"
stop_probe 0

# --- settings screen: spinner while verifying, result line, version line.
start_probe settings-verifying
shot settings-verifying
expect_pixel settings-verifying 5 100 18 18 23 2 "settings backdrop"
expect_colour_count settings-verifying 60 60 140 210 00B2FF 20 "blue spinner bars"
stop_probe 0

start_probe settings-verified
shot settings-verified
expect_colour_count settings-verified "$width" 30 0 230 00FF80 10 "green \"Verified!\""
expect_colour_count settings-verified "$width" 20 0 350 666673 5 "version line"
expect_colour_count settings-verified 200 45 70 160 00FF80 10 "UPDATE API KEY label"
stop_probe 0

start_probe settings-failed
shot settings-failed
expect_colour_count settings-failed "$width" 30 0 230 FF3C3C 10 "red error line"
stop_probe 0

# --- prompts: scrim over the main screen, button colours, LATER only when not mandatory.
start_probe exit
shot prompt-exit
expect_pixel prompt-exit 5 100 14 14 20 2 "scrim over the main screen"
expect_pixel prompt-exit 70 150 204 26 26 2 "EXIT APPLICATION button"
expect_pixel prompt-exit 70 200 26 89 153 2 "MINIMIZE TO TRAY button"
expect_pixel prompt-exit 45 100 31 31 41 2 "prompt panel"
stop_probe 0

start_probe update
shot prompt-update
expect_pixel prompt-update 70 210 0 153 77 2 "DOWNLOAD UPDATE button"
expect_colour_count prompt-update 100 25 120 260 808099 5 "LATER link"
stop_probe 0

start_probe update-mandatory
shot prompt-update-mandatory
n=$(count_colour prompt-update-mandatory 100 25 120 260 1F1F29)
[ "$n" -eq 2500 ] || fail "prompt-update-mandatory: LATER area not plain panel ($n of 2500 pixels)"
stop_probe 0

start_probe key-entry
shot prompt-key-entry
expect_pixel prompt-key-entry 53 180 20 20 26 2 "key field"
expect_colour_count prompt-key-entry 230 35 55 150 FFFFFF 20 "key text"
stop_probe 0

start_probe key-entry-long
shot prompt-key-entry-long
expect_colour_count prompt-key-entry-long 230 35 55 150 FFFFFF 20 "right-aligned key text"
# The clip keeps the text inside the field, 5 pixels in from its sides.
n=$(count_colour prompt-key-entry-long 3 33 51 151 FFFFFF)
[ "$n" -eq 0 ] || fail "prompt-key-entry-long: text drawn outside the clip ($n pixels)"
stop_probe 0

# --- typing and pasting into the key entry prompt.
start_probe key-entry-empty
click 170 167  # the field: gives the window the keyboard, and the prompt consumes the click
xdotool type --delay 30 'k3y~'
xdotool key BackSpace
xdotool key Return Tab Escape
# xclip serves the clipboard from the foreground (-quiet) so that it can be stopped afterwards.
printf 'pasted\r\nkey\n' >"$work/clip.txt"
xclip -quiet -selection clipboard -i "$work/clip.txt" </dev/null >/dev/null 2>&1 &
clip_pid=$!
sleep 1  # Wine notices the new clipboard owner asynchronously
xdotool key ctrl+v
settle
kill "$clip_pid" 2>/dev/null || true
wait "$clip_pid" 2>/dev/null || true
shot typed
stop_probe 0
expected="keyInput=k3ypastedkey"
got=$(tr -d '\r' < "$work/ready.end" | head -n 1)  # written in text mode: CR LF
[ "$got" = "$expected" ] || fail "typing and pasting: $got, expected $expected"
expect_colour_count typed 230 35 55 150 FFFFFF 20 "typed key text"
rm -f "$out/typed.png"

# --- input: hover, gear, close icon, exit prompt, "EXIT APPLICATION" ends the loop with 0.
start_probe main
xdotool mousemove $((ox + 317)) $((oy + 22))
settle
shot hover-close
expect_pixel hover-close 309 14 255 77 77 2 "hovered close icon"
click 257 22
settle
shot click-gear
expect_pixel click-gear 5 100 18 18 23 2 "settings after the gear click"
click 170 327
settle
shot click-back
expect_pixel click-back 5 100 $BG 1 "main screen after BACK"
click 317 22
settle
shot click-close
expect_pixel click-close 5 100 14 14 20 2 "exit prompt after the close click"
click 257 22
settle
shot click-gear-under-prompt
expect_pixel click-gear-under-prompt 5 100 14 14 20 2 "gear does nothing under a prompt"
click 170 272
settle
shot click-cancel
expect_pixel click-cancel 5 100 $BG 1 "CANCEL closes the exit prompt"
click 317 22
settle
click 170 165
rc=0
for _ in $(seq 1 40); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$probe_pid" 2>/dev/null; then
  fail "EXIT APPLICATION did not end the message loop"
  stop_probe 0
else
  wait "$probe_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "EXIT APPLICATION ended with code $rc"
fi
rm -f "$out"/hover-close.png "$out"/click-*.png

echo "fonts: $(tr '\n' ' ' < "$work/ready")"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; screenshots in $out" >&2
  exit 1
fi
echo "all status window screen checks passed; screenshots in $out"
