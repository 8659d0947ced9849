# Sourced by the window tests: a virtual X display (Xvfb) for the player's window.
# Skips the test (exit 0) when Xvfb or xdotool is missing. Otherwise it makes the
# test's folder $tmp, starts Xvfb and exports its DISPLAY, sets $root (the root
# window, where the focus goes when no window should have it), and leaves $player
# for the test's program: on exit the player and Xvfb are ended and $tmp removed.
# Also defines failed() and $fail, as every script test has them, and wait_for_player.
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

# Waits up to 3 s for $player to end; sets rc to its exit code, or "none" when it is
# still running.
wait_for_player() {
  rc=none
  for _ in $(seq 60); do
    if ! kill -0 "$player" 2>/dev/null || grep -q '^State:.*Z' "/proc/$player/status" 2>/dev/null; then
      wait "$player"; rc=$?; player=""; return
    fi
    sleep 0.05
  done
}
