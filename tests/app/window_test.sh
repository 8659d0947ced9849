#!/usr/bin/env bash
# The player's window on a virtual X display (Xvfb), driven with xdotool: a window
# titled "Doziveda by Tarnwick / Velloran", 400 by 100 at (0, 0), and Escape ending
# the program with 0 while the window does not have the keyboard focus (the focus is
# moved to the root window), with a press of no length (xdotool --delay 0) that only
# the raw key presses can catch. Skips when Xvfb or xdotool is missing.
set -u
prog=${1:?usage: window_test.sh PROGRAM}
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
  echo "Xvfb or xdotool not present: skipped"
  exit 0
fi
tmp=$(mktemp -d)
xvfb=""; player=""
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 640x240x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
root=$(xdotool search --maxdepth 0 --name '' | head -1)

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/out.raw" "$prog" play --seconds 30 </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
player=$!

title="Doziveda by Tarnwick / Velloran"
window=$(timeout 10 xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -1)
if [ -z "$window" ]; then
  failed "no window titled '$title': $(head -c 300 "$tmp/stderr")"
else
  geometry=$(xdotool getwindowgeometry "$window")
  echo "$geometry" | grep -q "Position: 0,0" || failed "window not at (0, 0): $geometry"
  echo "$geometry" | grep -q "Geometry: 400x100" || failed "window not 400 by 100: $geometry"
  # Take the keyboard focus away from the window: Escape must be read globally.
  xdotool windowfocus "$root" 2>/dev/null
  focus=$(xdotool getwindowfocus 2>/dev/null || echo none)
  [ "$focus" != "$window" ] || failed "could not move the focus away from the window"
fi
[ -s "$tmp/stdout" ] && failed "with a window the terminal title should not be printed"

sleep 1
kill -0 "$player" 2>/dev/null || failed "the player ended before Escape"
xdotool key --delay 0 Escape
rc=none
for _ in $(seq 60); do
  if ! kill -0 "$player" 2>/dev/null || grep -q '^State:.*Z' "/proc/$player/status" 2>/dev/null; then
    wait "$player"; rc=$?; player=""; break
  fi
  sleep 0.05
done
[ "$rc" = 0 ] || failed "after Escape: exit code $rc (none: still running)"

[ $fail -eq 0 ] && echo "window: all checks passed"
exit $fail
