#!/usr/bin/env bash
# A sound device at 48000 Hz (forced with DOZIVEDA_TEST_DEVICE_RATE; SDL's disk driver
# takes the rate asked for): `play` resamples the engine's output itself, says so once,
# and what reaches the device has
#  - the length: the ring's one second of silence at 48000 Hz, then --seconds of song
#    (the song clock counts the engine's frames, so 2 s are 2 s);
#  - the pitch: a triangle's note counts as many cycles a second at 48000 Hz as in the
#    44100 Hz render (played unconverted, it would count 8.8 % more);
#  - the level: within 0.1 dB of the 44100 Hz render's.
set -euo pipefail
prog=${1:?usage: device_rate_test.sh PROGRAM}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/a4.toml" <<'TOML'
[song]
ticks_per_second = 960
[channel.0]
enabled = true
polyphony = 1
pan = 0.5
volume = 1.0
level = 0.8
notes = [[0, 4800, "A4", 100]]
[channel.0.patches.0.oscillators.0]
flags = ["enabled"]
waveform = "triangle"
attack = 1.0
decay = 0.5
sustain = 0.6
release = 1.0
level = 0.5
TOML

rc=0
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/out.raw" \
  DOZIVEDA_TEST_DEVICE_RATE=48000 timeout 20 "$prog" play "$tmp/a4.toml" --seconds 2 </dev/null \
  >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
[ "$rc" -eq 0 ] || { cat "$tmp/stderr"; echo "FAIL: play exited with $rc"; exit 1; }
grep -qF "output device runs at 48000 Hz: resampling from 44100 Hz" "$tmp/stderr" ||
  { cat "$tmp/stderr"; echo "FAIL: no resampling notice"; exit 1; }
"$prog" render "$tmp/a4.toml" --seconds 3 -q -o "$tmp/ref.raw"

python3 - "$tmp/out.raw" "$tmp/ref.raw" <<'PY'
import math, struct, sys
def left(path):
    raw = open(path, 'rb').read()
    return struct.unpack('<%dh' % (len(raw) // 2), raw)[0::2]
dev, ref = left(sys.argv[1]), left(sys.argv[2])
rate = 48000
onset = next(i for i, x in enumerate(dev) if x != 0)
# The ring's silent second, plus the callbacks SDL plays before the start (a few; more
# on a busy machine).
assert rate <= onset <= rate + rate // 4, 'the song starts at device frame %d, not after one second' % onset
sound = len(dev) - onset
assert 1.9 * rate <= sound <= 3.0 * rate, 'the device got %.2f s of song, not 2' % (sound / rate)
def crossings(x, a, b):
    return sum(1 for i in range(a + 1, b) if x[i - 1] < 0 <= x[i])
def rms(x, a, b):
    return math.sqrt(sum(v * v for v in x[a:b]) / (b - a))
# One second from 0.5 s into the note, at each rate.
f_dev = crossings(dev, onset + rate // 2, onset + rate // 2 + rate)
f_ref = crossings(ref, 22050, 22050 + 44100)
assert f_ref > 100 and abs(f_dev - f_ref) <= 1, 'pitch %d Hz at 48000, %d at 44100' % (f_dev, f_ref)
db = 20 * math.log10(rms(dev, onset + rate // 2, onset + rate // 2 + rate) / rms(ref, 22050, 66150))
assert abs(db) < 0.1, 'level differs by %.3f dB' % db
print('48000 Hz: %.2f s of song, %d Hz, level %+.4f dB against 44100 Hz' % (sound / rate, f_dev, db))
PY
