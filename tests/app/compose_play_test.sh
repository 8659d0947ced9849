#!/usr/bin/env bash
# The real-time player for composing, end to end with SDL's disk driver as the sound
# card and no display (it plays in the terminal):
#  - after `--from`, everything that reaches the device is the render of the whole
#    song from that frame on;
#  - `--solo` plays what `render --solo` renders, for the whole capture;
#  - `--loop` passes are identical and are the song's stretch; a loop past the end
#    repeats until stopped;
#  - `--watch`: a save that does not compile shows the error and keeps the old song,
#    a good save is heard from the next slice on, as the new version's render to the
#    end of the capture;
#  - `--watch` never ends by itself: a song without notes waits at its start, a song
#    waits at its end; a save then plays from the first bar that changed;
#  - a start past the song's end is a usage error naming its length;
#  - on a terminal (tmux, when present) the status line fits the width, also after a
#    resize, and shows that the song waits at its end; a long error is printed once.
set -u
prog=${1:?usage: compose_play_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'tmux kill-server -L "doziveda-compose-$$" 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
headless=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk
          SDL_DISKAUDIOFILE="$tmp/out.raw")

# contains BIG SMALL LENGTH: the byte offset at which SMALL's first LENGTH bytes start
# in BIG, how many bytes agree from there on, and how many could (the shorter of
# BIG's rest and SMALL); nothing when they are not found.
contains() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
big = open(sys.argv[1], 'rb').read()
small = open(sys.argv[2], 'rb').read()
at = big.find(small[:int(sys.argv[3])])
if at >= 0:
    n = 0
    while at + n < len(big) and n < len(small) and big[at + n] == small[n]:
        n += 1
    print(at, n, min(len(big) - at, len(small)))
PY
}
ring=176400  # bytes: the one-second ring

cat >"$tmp/song.toml" <<'TOML'
[song]
bpm = 120
[channel.0]
use = "kick"
[[channel.0.sequence]]
step = 48
repeat = 4
notes = "C2 . . . C2 . . . C2 . . . C2 . C2 ."
[channel.2]
use = "bass"
[[channel.2.sequence]]
step = 96
repeat = 4
notes = "C2 Eb2 G1 Bb1"
[channel.3]
use = "pad"
[[channel.3.sequence]]
step = 768
repeat = 2
notes = "C4+Eb4+G4 Ab3+C4+Eb4"
TOML

# --- --from: everything after the seek is the offline render ----------------------
"${headless[@]}" timeout 20 "$prog" play "$tmp/song.toml" --from bar:2 --seconds 2.5 </dev/null >/dev/null 2>"$tmp/err"
rc=$?
[ $rc -eq 0 ] || failed "play --from exited with $rc: $(head -c 300 "$tmp/err")"
"$prog" render "$tmp/song.toml" --from bar:2 --seconds 4 -q -o "$tmp/from.raw"
read -r at same could < <(contains "$tmp/out.raw" "$tmp/from.raw" 8192)
[ -n "${at:-}" ] || failed "play --from bar:2: the song's bar 2 never reached the device"
[ "${same:-0}" -ge $ring ] && [ "${same:-0}" -eq "${could:-1}" ] ||
  failed "play --from bar:2: ${same:-0} of ${could:-?} bytes equal the render from bar 2"
cmp -s -n "${at:-0}" "$tmp/out.raw" /dev/zero || failed "play --from: sound before the seek's target"

# --- --solo: as render --solo gives it ---------------------------------------------
rm -f "$tmp/out.raw"
"${headless[@]}" timeout 20 "$prog" play "$tmp/song.toml" --solo 2 --seconds 2 </dev/null >/dev/null 2>"$tmp/err" ||
  failed "play --solo exited with $?"
"$prog" render "$tmp/song.toml" --solo 2 --frames $((256 * 1024)) -q -o "$tmp/solo.raw"
read -r at same could < <(contains "$tmp/out.raw" "$tmp/solo.raw" 8192)
[ "${same:-0}" -ge $ring ] && [ "${same:-0}" -eq "${could:-1}" ] ||
  failed "play --solo 2: ${same:-0} of ${could:-?} bytes are render --solo 2's"

# --- --loop: the passes -----------------------------------------------------------
rm -f "$tmp/out.raw"
"${headless[@]}" timeout 20 "$prog" play "$tmp/song.toml" --loop 1-2 --seconds 4 </dev/null >/dev/null 2>"$tmp/err" ||
  failed "play --loop exited with $?"
"$prog" render "$tmp/song.toml" --loop 1-2 --passes 3 -q -o "$tmp/loop.raw"
read -r at same could < <(contains "$tmp/out.raw" "$tmp/loop.raw" 8192)
pass=$(((88064 - 44032) * 4))
[ "${same:-0}" -ge $((2 * pass)) ] || failed "play --loop 1-2: two passes are not render --loop's (${same:-0} bytes)"

# A loop that reaches past the song's end (0:22.1) repeats until stopped, as any loop.
"${headless[@]}" timeout 6 "$prog" play "$tmp/song.toml" --loop 0:20-0:30 </dev/null >/dev/null 2>"$tmp/err"
rc=$?
[ $rc -eq 124 ] || failed "play --loop past the song's end stopped by itself (exit $rc)"

# --- --watch: a broken save, then a good one --------------------------------------
rm -f "$tmp/out.raw"
cp "$tmp/song.toml" "$tmp/watched.toml"
"${headless[@]}" timeout 30 "$prog" play "$tmp/watched.toml" --watch --seconds 7 </dev/null >"$tmp/out.txt" 2>"$tmp/err" &
pid=$!
sleep 2
printf '[channel.2\nuse = "bass"\n' >"$tmp/watched.toml"
sleep 1.5
grep -q "error: .*watched.toml:1:" "$tmp/out.txt" "$tmp/err" || failed "a broken save shows no error naming the file and line"
sed 's/notes = "C2 Eb2 G1 Bb1"/notes = "F2 Ab2 C2 Eb2"/' "$tmp/song.toml" >"$tmp/watched.toml"
wait $pid
rc=$?
[ $rc -eq 0 ] || failed "play --watch exited with $rc: $(head -c 300 "$tmp/err")"
cp "$tmp/watched.toml" "$tmp/new.toml"
"$prog" render "$tmp/new.toml" -q -o "$tmp/new.raw"
"$prog" render "$tmp/song.toml" -q -o "$tmp/old.raw"
# The old song plays from the start through the broken save, to the good save...
read -r at same could < <(contains "$tmp/out.raw" "$tmp/old.raw" 8192)
[ "${same:-0}" -ge $((3 * ring)) ] || failed "play --watch: the old song did not play from the start"
# ...and from the slice after the swap, the new version's render to the end of what
# the device got.
python3 - "$tmp/out.raw" "$tmp/new.raw" "${at:-0}" "${same:-0}" <<'PY' || failed "play --watch: after the save, not the new version's render"
import sys
out = open(sys.argv[1], 'rb').read()
new = open(sys.argv[2], 'rb').read()
start, same = int(sys.argv[3]), int(sys.argv[4])
swap = start + same  # the first byte the old version's render does not give
frame = (same // 4 + 255) // 256 * 256  # song frame of the first slice after the swap
at = start + frame * 4
rest = min(len(out) - at, len(new) - frame * 4)
sys.exit(0 if rest > 176400 and at - swap < 1024 and out[at:at + rest] == new[frame * 4:frame * 4 + rest] else 1)
PY

# --- a start past the end is a usage error naming the song's length ----------------
# Two plucked notes in bar 1.
cat >"$tmp/short.toml" <<'TOML'
[song]
bpm = 120
[channel.0]
use = "pluck"
notes = [[0, 96, "C4", 100], [96, 96, "G4", 100]]
TOML
"$prog" render "$tmp/short.toml" -q -o "$tmp/short.raw"
length=$(python3 -c "t = round($(stat -c %s "$tmp/short.raw") / 4 / 4410); print('%d:%02d.%d' % (t // 600, t // 10 % 60, t % 10))")
rm -f "$tmp/out.raw"
"${headless[@]}" timeout 10 "$prog" play "$tmp/short.toml" --from 99:00 --watch </dev/null >/dev/null 2>"$tmp/err"
rc=$?
[ $rc -eq 2 ] || failed "play --from 99:00 of a ${length} song: exit $rc, expected 2"
grep -q "past the end of the song, which is $length long" "$tmp/err" || failed "play --from 99:00: $(head -c 300 "$tmp/err")"
[ -e "$tmp/out.raw" ] && failed "play --from 99:00 opened the sound device"

# --- --watch waits: at the start of a song without notes, at the end of one -------
# The short song without notes, then with two, then a third in bar 3 (at 4 s, frame
# 176400: the slice from frame 176384).
printf '[song]\nbpm = 120\n' >"$tmp/sketch.toml"
sed 's/\[96, 96, "G4", 100\]\]/[96, 96, "G4", 100], [768, 96, "E4", 100]]/' "$tmp/short.toml" >"$tmp/longer.toml"
"$prog" render "$tmp/longer.toml" --from bar:3 -q -o "$tmp/bar3.raw"
short_seconds=$(( $(stat -c %s "$tmp/short.raw") / ring + 1 ))
rm -f "$tmp/out.raw"
"${headless[@]}" "$prog" play "$tmp/sketch.toml" --watch </dev/null >/dev/null 2>"$tmp/err" &
pid=$!
sleep 3
kill -0 $pid 2>/dev/null || failed "play --watch of a song without notes ended by itself"
cp "$tmp/short.toml" "$tmp/sketch.toml"
sleep $((short_seconds + 3))
kill -0 $pid 2>/dev/null || failed "play --watch ended at the end of the song"
cp "$tmp/longer.toml" "$tmp/sketch.toml"
sleep 5
kill -TERM $pid 2>/dev/null
wait $pid
# Silence until the first notes' save, the whole song as render has it, silence while
# it waits at the end, then the new version from bar 3 to its end.
python3 - "$tmp/out.raw" "$tmp/short.raw" "$tmp/bar3.raw" <<'PY' || failed "play --watch: not silence, the song, silence, the new version from bar 3"
import sys
out, short, bar3 = (open(p, 'rb').read() for p in sys.argv[1:4])
a = out.find(short[:8192])
b = out.find(bar3[:8192], a + len(short)) if a >= 0 else -1
zero = lambda piece: piece.count(0) == len(piece)
ok = (a >= 3 * 176400 and b >= 0 and zero(out[:a]) and out[a:a + len(short)] == short
      and zero(out[a + len(short):b]) and b - a - len(short) > 176400
      and out[b:b + len(bar3)] == bar3 and zero(out[b + len(bar3):]))
if not ok:
    print('song at', a, 'bar 3 at', b, 'of', len(short), len(bar3), len(out), 'bytes')
sys.exit(0 if ok else 1)
PY

# --- the status line on a terminal of 80 columns, then 50 ---------------------------
if command -v tmux >/dev/null 2>&1; then
  sock="doziveda-compose-$$"
  cp "$tmp/short.toml" "$tmp/term.toml"
  tmux -L "$sock" new-session -d -x 80 -y 12 \
    "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy '$prog' play '$tmp/term.toml' --watch --mute 1; sleep 30"
  screen() { tmux -L "$sock" capture-pane -p 2>/dev/null; }
  # waits_for PATTERN: up to 10 s for the screen to show it.
  waits_for() {
    for _ in $(seq 100); do screen | grep -q -- "$1" && return 0; sleep 0.1; done
    return 1
  }
  waits_for "at the end" || failed "terminal: no 'at the end' in the status line: $(screen | tail -2)"
  printf '[channel.0\nuse = "pluck"\n' >"$tmp/term.toml"
  waits_for "error: .*term.toml:1:" || failed "terminal: no error shown: $(screen | tail -3)"
  sleep 1  # ten redraws
  screen >"$tmp/screen"
  # status_line WIDTH: the screen holds one status line, narrower than WIDTH.
  status_line() {
    screen >"$tmp/screen"
    [ "$(grep -c "^ [0-9]:[0-9][0-9]\.[0-9] " "$tmp/screen")" -eq 1 ] &&
      grep "^ [0-9]:[0-9][0-9]\.[0-9] " "$tmp/screen" | awk -v w="$1" 'length($0) >= w { bad = 1 } END { exit bad }'
  }
  status_line 80 || failed "terminal: not one status line under 80 columns: $(cat "$tmp/screen")"
  grep "^ [0-9]:[0-9][0-9]\.[0-9] " "$tmp/screen" | grep -q "error: .*\.\.\.\$" ||
    failed "terminal: the error is not cut short in the status line: $(tail -1 "$tmp/screen")"
  [ "$(grep -c "^error: .*term.toml:1:" "$tmp/screen")" -eq 1 ] ||
    failed "terminal: the error is not printed once above the status line: $(cat "$tmp/screen")"
  tmux -L "$sock" resize-window -x 50 2>/dev/null
  sleep 0.5
  status_line 50 || failed "terminal: after a resize to 50 columns, not one status line under 50: $(cat "$tmp/screen")"
  tmux -L "$sock" kill-server 2>/dev/null
else
  echo "tmux not present: the status line is not checked"
fi

# --- a bar of a song without a tempo is a usage error -----------------------------
"${headless[@]}" timeout 10 "$prog" play --from bar:2 --seconds 1 </dev/null >/dev/null 2>"$tmp/err"
rc=$?
[ $rc -eq 2 ] || failed "play --from bar:2 of the built-in song: exit $rc, expected 2"

exit $fail
