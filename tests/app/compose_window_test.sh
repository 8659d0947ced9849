#!/usr/bin/env bash
# The player's window while composing (play --watch) on a virtual X display (Xvfb),
# driven with xdotool: Escape pressed elsewhere does not stop it, a save that does not
# compile puts the compiler's message in the window's title until a good save, keys
# pressed in the window mute and pause, and Escape in the window ends it with 0. A
# short song waits at its end, and says so in the title.
# Skips when Xvfb or xdotool is missing.
set -u
prog=${1:?usage: compose_window_test.sh PROGRAM}
. "$(dirname "$0")/virtual_display.sh"

cat >"$tmp/song.toml" <<'TOML'
[song]
title = "Watch Test"
bpm = 120
[channel.2]
use = "bass"
[[channel.2.sequence]]
step = 96
repeat = 8
notes = "C2 Eb2 G1 Bb1"
TOML
cp "$tmp/song.toml" "$tmp/good.toml"

SDL_AUDIODRIVER=dummy "$prog" play "$tmp/song.toml" --watch --seconds 30 </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
player=$!
title="Watch Test"  # the song's own title
# title_matches PATTERN: waits up to 5 s for the window's title to match.
title_matches() {
  for _ in $(seq 50); do
    xdotool search --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
window=$(timeout 10 xdotool search --sync --onlyvisible --name "${title}\$" 2>/dev/null | head -1)
[ -n "$window" ] || { failed "no window: $(head -c 300 "$tmp/stderr")"; exit 1; }

# Escape while another window has the focus: a musician typing in an editor.
xdotool windowfocus "$root" 2>/dev/null
xdotool key --delay 0 Escape
sleep 0.5
kill -0 "$player" 2>/dev/null || failed "Escape outside the window stopped play --watch"

# A broken save: the error in the title; a good save: gone again.
printf '[channel.2\nuse = "bass"\n' >"$tmp/song.toml"
title_matches "error: .*song.toml:1:" || failed "a broken save put no error in the title: $(xdotool getwindowname "$window")"
cp "$tmp/good.toml" "$tmp/song.toml"
title_matches "^reloaded - ${title}\$" || failed "a good save did not clear the error: $(xdotool getwindowname "$window")"

# Keys in the window.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool type --window "$window" --delay 50 "2"
title_matches "mute 2" || failed "the key 2 did not mute channel 2: $(xdotool getwindowname "$window")"
xdotool key --window "$window" space
title_matches "paused" || failed "space did not pause: $(xdotool getwindowname "$window")"

xdotool key --window "$window" Escape
wait_for_player
[ "$rc" = 0 ] || failed "Escape in the window: exit $rc, expected 0"

# Two notes, then the end (about 3 s in, heard a second later): it waits there.
cat >"$tmp/short.toml" <<'TOML'
[song]
title = "Short"
[channel.0]
use = "pluck"
notes = [[0, 96, "C4", 100], [96, 96, "G4", 100]]
TOML
SDL_AUDIODRIVER=dummy "$prog" play "$tmp/short.toml" --watch </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
player=$!
# On a loaded machine the window can take several seconds to show, and the end is
# heard some 4 s of sound later: generous deadlines, and what the player said if not.
short=$(timeout 30 xdotool search --sync --name "Short\$" 2>/dev/null | head -1)
if [ -z "$short" ]; then
  failed "no window for the short song (player $(kill -0 "$player" 2>/dev/null && echo running || echo ended)): $(head -c 300 "$tmp/stderr")"
else
  for _ in $(seq 300); do
    xdotool search --name "^at the end - Short\$" >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool search --name "^at the end - Short\$" >/dev/null 2>&1 ||
    failed "the end of the song is not in the title: $(xdotool getwindowname "$short" 2>/dev/null)"
fi
kill -0 "$player" 2>/dev/null || failed "play --watch ended at the end of the song"
kill "$player" 2>/dev/null
exit $fail
