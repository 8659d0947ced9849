#!/usr/bin/env bash
# Usage: LIVE_PROBE=PATH JACK_DEFAULT_SERVER=NAME live_test.sh DOZIVEDA
# `doziveda live` on the private JACK server (JACK_DEFAULT_SERVER, started by the test
# fixture): a probe client plays a known part on JACK MIDI and records the output.
#  1. The notes sound at the right slices: the capture equals, float for float, the
#     render of a song with the same notes written at the song frames they were sent.
#  2. --record: the recording, imported with [[midi]] into the song text on its own tick
#     grid, renders the same samples again;
#  3. over the playing song (its own notes on another channel): both again;
#  4. --watch: a save under a held note releases it before the new version takes over,
#     with no output step above the note's own largest step;
#  5. a note held across a loop's return: the recording says it is not exact.
# A run in which a period went missing (an xrun: a 5.8 ms period on a busy machine can
# miss) while the probe was connected is repeated, up to five times.
set -euo pipefail
dz=$1 probe=${LIVE_PROBE:?the path of the live_probe program}
: "${JACK_DEFAULT_SERVER:?the live tests need their JACK server (the jack fixture)}"
export JACK_NO_START_SERVER=1
tmp=$(mktemp -d)
livepid=""
cleanup() { [ -n "$livepid" ] && kill "$livepid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

songs=$(dirname "$0")/live_songs.py
python3 "$songs" bare "$tmp/song.toml"

# offset (song frames from the probe's base), status, data1, data2
cat >"$tmp/part.txt" <<'PART'
0 144 60 100
700 145 43 110
700 128 60 0
1000 144 64 90
1000 128 64 0
1500 176 7 80
2600 144 67 100
2650 224 0 70
9000 128 67 0
9100 129 43 0
PART

# run_live PART OUT [FROM LENGTH] -- LIVE_ARGS...: one run, repeated after an xrun
# (and, with strict=1, after the host's time 0 moved while the probe ran: a period
# it missed or skipped).
# Sets base (the probe's base frame).
strict=1
run_live() {
  local part=$1 out=$2; shift 2
  local window=()
  if [ "$1" != "--" ]; then window=("$1" "$2"); shift 2; fi
  shift
  for attempt in 1 2 3 4 5; do
    "$dz" live "$@" --no-connect --verbose --name dz_live >"$tmp/live.out" 2>"$tmp/live.log" &
    livepid=$!
    local zero=""
    for _ in $(seq 200); do
      grep -q 'song time 0 at JACK frame' "$tmp/live.log" && break
      sleep 0.05
    done
    sleep 0.3  # the clients' start-up may cost a period or two: take the time 0 after it
    zero=$(sed -n 's/.*song time 0 at JACK frame \(-\{0,1\}[0-9]*\).*/\1/p' "$tmp/live.log" | tail -1)
    local zerosBefore
    zerosBefore=$(grep -c 'song time 0 at JACK frame' "$tmp/live.log" || true)
    [ -n "$zero" ] || { cat "$tmp/live.log" >&2; echo "FAIL: live did not report its time 0" >&2; exit 1; }
    local rc=0
    DOZIVEDA_LIVE_CLIENT=dz_live "$probe" "$zero" "$part" "$out" "${window[@]}" >"$tmp/probe.out" || rc=$?
    local liverc=0
    wait "$livepid" || liverc=$?
    livepid=""
    base=$(sed -n 's/^BASE //p' "$tmp/probe.out")
    local zeros
    zeros=$(grep -c 'song time 0 at JACK frame' "$tmp/live.log" || true)
    if [ "$rc" -eq 3 ] || { [ "$strict" = 1 ] && [ "$zeros" != "$zerosBefore" ]; }; then
      echo "run $attempt: a period went missing ($(sed -n 's/^xruns: //p' "$tmp/live.log") xruns in all): again" >&2
      continue
    fi
    [ "$rc" -eq 0 ] || { cat "$tmp/live.log" >&2; echo "FAIL: the probe failed ($rc)" >&2; exit 1; }
    [ "$liverc" -eq 0 ] || { cat "$tmp/live.log" >&2; echo "FAIL: live exited with $liverc" >&2; exit 1; }
    return 0
  done
  echo "FAIL: five runs in a row had xruns" >&2
  exit 1
}

compare() {  # compare GOT.f32 WANT.f32 FROM: GOT against WANT's frames from FROM on
  python3 - "$@" <<'PY'
import struct, sys
got = open(sys.argv[1], 'rb').read(); want = open(sys.argv[2], 'rb').read(); start = int(sys.argv[3])
g = struct.unpack('<%df' % (len(got) // 4), got)
w = struct.unpack('<%df' % (len(want) // 4), want)[2 * start:2 * start + len(g)]
assert len(w) == len(g), (len(w), len(g))
peak = max(abs(x) for x in g)
assert peak > 0.05, 'the capture is silent (peak %g)' % peak
bad = [i for i in range(len(g)) if g[i] != w[i]]
if bad:
    i = bad[0]
    sys.exit('FAIL: %d of %d values differ, the first at frame %d: %r, want %r' % (len(bad), len(g), start + i // 2, g[i], w[i]))
PY
}

# 1. The notes at their slices.
run_live "$tmp/part.txt" "$tmp/heard.f32" -4096 20000 -- "$tmp/song.toml" --no-song --seconds 5 --record "$tmp/take.mid"
python3 "$songs" written "$tmp/written.toml" "$base" "$tmp/part.txt"
"$dz" render "$tmp/written.toml" -o "$tmp/written.f32" --frames $((base + 20000)) -q
compare "$tmp/heard.f32" "$tmp/written.f32" $((base - 4096))
grep -q '^recorded 9 events to .*(exact' "$tmp/live.log" || { cat "$tmp/live.log" >&2; echo "FAIL: the recording" >&2; exit 1; }
echo "the part sounds at its slices"

# 2. The recording renders the same samples through [[midi]].
python3 "$songs" imported "$tmp/imported.toml" "$tmp/take.mid"
"$dz" render "$tmp/imported.toml" -o "$tmp/imported.f32" --frames $((base + 20000)) -q
compare "$tmp/heard.f32" "$tmp/imported.f32" $((base - 4096))
echo "the recording imports to the samples heard"

# 3. The same over the playing song.
python3 "$songs" bare "$tmp/playing.toml" own
run_live "$tmp/part.txt" "$tmp/heard.f32" -4096 20000 -- "$tmp/playing.toml" --seconds 5 --record "$tmp/take.mid"
python3 "$songs" written "$tmp/written.toml" "$base" "$tmp/part.txt" own
"$dz" render "$tmp/written.toml" -o "$tmp/written.f32" --frames $((base + 20000)) -q
compare "$tmp/heard.f32" "$tmp/written.f32" $((base - 4096))
python3 "$songs" imported "$tmp/imported.toml" "$tmp/take.mid" own
"$dz" render "$tmp/imported.toml" -o "$tmp/imported.f32" --frames $((base + 20000)) -q
compare "$tmp/heard.f32" "$tmp/imported.f32" $((base - 4096))
echo "over the playing song, the part and its recording sound as written"

# 4. A save under a held note: the note releases when the save is seen, and the new
# version takes over after the release, with no step above the note's own.
strict=0  # the reload's pointer swap may cost a period; this check does not compare frames
echo "0 146 57 100" >"$tmp/held.txt"
(sleep 2.2; python3 "$songs" bare "$tmp/song.toml"; echo "# saved again" >>"$tmp/song.toml") &
saver=$!
run_live "$tmp/held.txt" "$tmp/reload.f32" -256 200000 -- "$tmp/song.toml" --no-song --watch --seconds 7.5
wait "$saver"
grep -q '^reloaded' "$tmp/live.log" || { cat "$tmp/live.log" >&2; echo "FAIL: no reload" >&2; exit 1; }
python3 - "$tmp/reload.f32" <<'PY'
import struct, sys
raw = open(sys.argv[1], 'rb').read()
left = struct.unpack('<%df' % (len(raw) // 4), raw)[0::2]
onset = next(i for i, x in enumerate(left) if abs(x) > 1e-6)
steps = [abs(left[i] - left[i - 1]) for i in range(1, len(left))]
# The held note's own largest step, over its first 0.2 s of sustain.
own = max(steps[onset + 2205:onset + 8820 + 2205])
worst = max(steps[onset + 2205:])
assert max(abs(x) for x in left[onset:onset + 8820]) > 0.05, 'the note did not sound'
tail = max(abs(x) for x in left[-22050:])
assert tail < 1e-4, 'the held note still sounds after the reload (%g)' % tail
assert worst <= own * 1.01 + 1e-6, 'a step of %g at the reload, above the note\'s own %g' % (worst, own)
print('held note released: largest step %.5f, the note\'s own %.5f' % (worst, own))
PY
echo "a reload releases the held note"

# 5. A note held across a loop's return.
printf '0 144 60 100\n88200 128 60 0\n' >"$tmp/across.txt"
run_live "$tmp/across.txt" "$tmp/loop.f32" 88320 256 -- "$tmp/playing.toml" --loop 0-1.5 --seconds 5 --record "$tmp/loop.mid"
grep -q "^recorded 3 events .*not exact: .*a seek or a loop's return" "$tmp/live.log" ||
  { cat "$tmp/live.log" >&2; echo "FAIL: a recording across a loop's return called exact" >&2; exit 1; }
echo "a recording across a loop's return says it is not exact"
