#!/usr/bin/env bash
# The player's window on a virtual X display (Xvfb), driven with xdotool: a window
# titled "Doziveda by Tarnwick / Velloran", 400 by 100 at (0, 0), and Escape ending
# the program with 0 while the window does not have the keyboard focus (the focus is
# moved to the root window), with a press of no length (xdotool --delay 0) that only
# the raw key presses can catch. A failing sound set-up shows its messages in boxes
# only when the program was not started from a terminal. Skips when Xvfb or xdotool
# is missing.
set -u
prog=${1:?usage: window_test.sh PROGRAM}
. "$(dirname "$0")/virtual_display.sh"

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
wait_for_player
[ "$rc" = 0 ] || failed "after Escape: exit code $rc (none: still running)"

# --- set-up messages: a message box only for a start without a terminal ---------
# A sound driver that does not exist fails two steps of the sound set-up. Started
# from a terminal (script gives the program one), the messages go to the terminal
# and nothing waits for a click: the program ends by itself after its second.
if command -v script >/dev/null 2>&1; then
  # A program waiting in a box ignores SIGTERM: it is killed after 20 s (exit 137).
  timeout 30 script -qec "SDL_AUDIODRIVER=doziveda-none timeout -s KILL 20 '$prog' play --seconds 1" /dev/null \
    >"$tmp/typescript" 2>&1
  rc=$?
  [ $rc -eq 0 ] || failed "play from a terminal with a failing sound set-up: exit code $rc (137: it waited)"
  grep -q "failed to init directsound" "$tmp/typescript" || failed "from a terminal, the set-up message is not shown"
  grep -q "no sound device: playing silently" "$tmp/typescript" || failed "from a terminal, no line says it plays silently"
else
  echo "script not present: the start from a terminal not checked"
fi
# Without a terminal (stdin and stderr not one), as from a desktop launcher, the first
# message waits in a box titled with it. SDL draws its boxes with core X fonts.
if command -v xwininfo >/dev/null 2>&1 && xlsfonts -fn '-*-*-medium-r-normal--*-120-*-*-*-*-*-*' >/dev/null 2>&1; then
  SDL_AUDIODRIVER=doziveda-none "$prog" play --seconds 1 </dev/null >/dev/null 2>"$tmp/stderr" &
  player=$!
  box=0
  for _ in $(seq 100); do
    box=$(xwininfo -root -tree | grep -c '"failed to init directsound"')
    [ "$box" -gt 0 ] && break
    sleep 0.05
  done
  [ "$box" -gt 0 ] || failed "without a terminal, no message box: $(head -c 300 "$tmp/stderr")"
  # While the box waits, so does the program's main thread: only SIGKILL ends it.
  kill -KILL "$player" 2>/dev/null; wait "$player" 2>/dev/null; player=""
else
  echo "xwininfo or core X fonts not present: the message box not checked"
fi

[ $fail -eq 0 ] && echo "window: all checks passed"
exit $fail
