#!/usr/bin/env bash
# Starting later, looping, solo and mute, as `render` does them: what is rendered
# from a frame on is the render from 0 from that frame on, a solo is the mute of
# every other channel, every loop pass is the same.
set -u
prog=${1:?usage: listening_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
run() { "$@" >"$tmp/out.txt" 2>"$tmp/err.txt" || failed "exit $?: $* ($(head -c 300 "$tmp/err.txt"))"; }
expect_exit() {  # code description command...
  local want=$1 what=$2; shift 2
  "$@" >"$tmp/out.txt" 2>"$tmp/err.txt"
  local got=$?
  [ "$got" -eq "$want" ] || failed "$what: exit $got, expected $want ($(head -c 200 "$tmp/err.txt"))"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# bytes FILE FROM_FRAME FRAMES: that stretch of a .raw file on stdout.
bytes() { tail -c +$(($2 * 4 + 1)) "$1" | head -c $(($3 * 4)); }

# A short song in 4/4 at 120 bpm (a bar is 2 s = 88200 frames) and the same in 3/4.
cat >"$tmp/song.toml" <<'TOML'
[song]
bpm = 120
[channel.0]
use = "kick"
[[channel.0.sequence]]
step = 48
repeat = 3
notes = "C2 . . . C2 . . . C2 . . . C2 . C2 ."
[channel.2]
use = "bass"
[[channel.2.sequence]]
step = 96
repeat = 3
notes = "C2 Eb2 G1 Bb1"
[channel.3]
use = "pad"
[[channel.3.sequence]]
step = 768
notes = "C4+Eb4+G4 Ab3+C4+Eb4"
[bus.0]
sendMask = [0, 2]
level = 1.0
[bus.0.reverbLeft]
enabled = true
mix = 0.2
roomSize = 0.5
wetGain = 1.0
TOML
sed 's/^bpm = 120$/bpm = 120\nbeats_per_bar = 3/' "$tmp/song.toml" >"$tmp/waltz.toml"

# --from: the tail of the whole render, for every way of writing the time. Each
# case: song, --from, the frame it lands on (rounded down to the 256-frame grid).
run "$prog" render "$tmp/song.toml" -q -o "$tmp/whole.raw"
whole_frames=$(($(size "$tmp/whole.raw") / 4))
[ "$whole_frames" -gt 300000 ] || failed "the test song renders $whole_frames frames"
run "$prog" render "$tmp/waltz.toml" -q -o "$tmp/waltz.raw"
cmp -s "$tmp/whole.raw" "$tmp/waltz.raw" || failed "beats_per_bar changed the sound"
while read -r song from frame; do
  run "$prog" render "$tmp/$song.toml" --from "$from" -q -o "$tmp/from.raw"
  cmp -s "$tmp/from.raw" <(tail -c +$((frame * 4 + 1)) "$tmp/whole.raw") ||
    failed "$song --from $from is not the whole render from frame $frame on ($(size "$tmp/from.raw") bytes)"
done <<'CASES'
song 1.5 66048
song 0:03.25 143104
song bar:1 0
song bar:3 176384
waltz bar:2 66048
song 0 0
CASES
run "$prog" render "$tmp/song.toml" --from 2 --frames 5000 -q -o "$tmp/from.raw"
cmp -s "$tmp/from.raw" <(bytes "$tmp/whole.raw" 88064 5000) || failed "--from with --frames"
# A length that ends mid-slice, in a slice whose later part holds an event (a kick
# at frame 264600): rendered as the whole slice and cut, up to its last frame.
run "$prog" render "$tmp/song.toml" --from 2 --seconds 4 -q -o "$tmp/from.raw"
cmp -s "$tmp/from.raw" <(bytes "$tmp/whole.raw" 88064 176400) || failed "--from 2 --seconds 4: its last frames differ"

# Lengths are whole slices (689 x 256 frames): a render's last, shorter slice is
# computed as a slice of its own, so only whole-slice prefixes compare.
# --solo 2 is --mute of every other channel, byte for byte, and it changes the sound.
run "$prog" render "$tmp/song.toml" --solo 2 --frames 176384 -q -o "$tmp/solo.raw"
run "$prog" render "$tmp/song.toml" --mute 0,1,3,4,5,6,7,8,9,10,11,12,13,14,15 --frames 176384 -q -o "$tmp/mute.raw"
cmp -s "$tmp/solo.raw" "$tmp/mute.raw" || failed "--solo 2 differs from muting every other channel"
cmp -s "$tmp/solo.raw" <(head -c $((176384 * 4)) "$tmp/whole.raw") && failed "--solo 2 sounds like the whole song"
[ "$(tr -d '\0' <"$tmp/solo.raw" | head -c 1 | wc -c)" -eq 1 ] || failed "--solo 2 is silent"
# Solo and mute together: the muted one of the soloed channels is silent too.
run "$prog" render "$tmp/song.toml" --solo 2,3 --mute 3 --frames 176384 -q -o "$tmp/both.raw"
cmp -s "$tmp/both.raw" "$tmp/solo.raw" || failed "--solo 2,3 --mute 3 differs from --solo 2"
# Muting channels that play nothing changes nothing.
run "$prog" render "$tmp/song.toml" --mute 9,15 --frames 176384 -q -o "$tmp/idle.raw"
cmp -s "$tmp/idle.raw" <(head -c $((176384 * 4)) "$tmp/whole.raw") || failed "muting idle channels changed the sound"
# With --from: the solo render's tail.
run "$prog" render "$tmp/song.toml" --solo 2 --from 1 --frames $((176384 - 44032)) -q -o "$tmp/solofrom.raw"
cmp -s "$tmp/solofrom.raw" <(bytes "$tmp/solo.raw" 44032 $((176384 - 44032))) || failed "--solo 2 --from 1"

# --loop: passes of the same bytes, the first one the whole render's stretch.
run "$prog" render "$tmp/song.toml" --loop bar:2-bar:3 --passes 3 -q -o "$tmp/loop.raw"
pass=$((176384 - 88064))
[ "$(size "$tmp/loop.raw")" -eq $((3 * pass * 4)) ] || failed "--loop bar:2-bar:3 --passes 3 holds $(size "$tmp/loop.raw") bytes"
cmp -s <(bytes "$tmp/loop.raw" 0 $pass) <(bytes "$tmp/whole.raw" 88064 $pass) || failed "the first pass is not the song's bar 2"
for k in 1 2; do
  cmp -s <(bytes "$tmp/loop.raw" $((k * pass)) $pass) <(bytes "$tmp/loop.raw" 0 $pass) || failed "loop pass $((k + 1)) differs"
done

# Usage errors exit 2 and say what is wrong.
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$what" "$prog" render $args -q -o "$tmp/bad.raw"
  grep -q 'error\|--' "$tmp/err.txt" || failed "$what: no message"
done <<CASES
a bar of a song without a tempo|--from bar:3
no time at all|--from soon
minutes with more than 59 seconds|--from 1:75
later than 12 hours|--from 780:00
a negative time|--from -3
bar 0|$tmp/song.toml --from bar:0
channel 16|--solo 16
an empty channel in a list|--mute 2,,3
a loop that ends before it starts|--loop 3-1
a loop without an end|--loop 3
passes without a loop|--passes 3
a loop and a length|--loop 1-2 --seconds 3
a start past the end|$tmp/song.toml --from 99:00
a loop past the end|$tmp/song.toml --loop 99:00-99:30
CASES
[ -e "$tmp/bad.raw" ] && failed "a usage error left its output behind"

# Past the end is where the whole render ends, tail included: a slice after its last
# frame is refused with the song's length, a slice before it renders.
seconds_of() { python3 -c "print('%.6f' % ($1 / 44100))"; }
length=$(python3 -c "t = round($whole_frames / 4410); print('%d:%02d.%d' % (t // 600, t // 10 % 60, t % 10))")
expect_exit 2 "a start a slice after the end" "$prog" render "$tmp/song.toml" --from "$(seconds_of $((whole_frames + 256)))" -q -o "$tmp/bad.raw"
grep -q "past the end of the song, which is $length long" "$tmp/err.txt" ||
  failed "a start past the end: $(head -c 300 "$tmp/err.txt")"
expect_exit 0 "a start a slice before the end" "$prog" render "$tmp/song.toml" --from "$(seconds_of $((whole_frames - 256)))" -q -o "$tmp/late.raw"

exit $fail
