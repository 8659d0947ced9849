#!/usr/bin/env bash
# Real-world MIDI files (Debian's planetblupi-music-midi: multi-track format 1 files
# from a sequencer, with running status, note-ons of velocity 0 as note-offs,
# program changes, meta events) imported by the song compiler and compared with an
# independent reader, midicsv: the same note-ons, note-offs and controllers 0..33 on
# every channel, and the same time for the last event (within the timing error the
# compiler reports). Skips when either is missing.
set -u
prog=${1:?usage: real_midi_files_test.sh PROGRAM}
dir=/usr/share/planetblupi/music
if ! command -v midicsv >/dev/null || ! ls "$dir"/*.mid >/dev/null 2>&1; then
  echo "real-world MIDI files or midicsv not installed: skipped"
  exit 0
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
checked=0
for mid in "$dir"/*.mid; do
  name=$(basename "$mid")
  printf '[song]\nticks_per_second = 960\nallow_silent_channels = true\n[[midi]]\nfile = "%s"\n' "$mid" >"$tmp/song.toml"
  if ! "$prog" compile "$tmp/song.toml" -o "$tmp/song.bin" >"$tmp/report.txt" 2>"$tmp/err.txt"; then
    echo "FAIL $name: $(head -c 300 "$tmp/err.txt")"; fail=1; continue
  fi
  "$prog" info --json "$tmp/song.bin" >"$tmp/info.json" || { echo "FAIL $name: info"; fail=1; continue; }
  midicsv "$mid" >"$tmp/song.csv" || { echo "FAIL $name: midicsv"; fail=1; continue; }
  # The compiler fits every gap into the image's 256 tick gaps and reports the largest
  # timing error that cost.
  moved=$(sed -n 's/.*largest timing error: \([0-9.]*\) ms.*/\1/p' "$tmp/report.txt")
  if ! python3 - "$tmp/info.json" "$tmp/song.csv" "$name" "${moved:-0}" <<'PY'
import collections, json, sys
info = json.load(open(sys.argv[1]))
ours = {c["channel"]: (c["noteOns"], c["noteOffs"], c["controllers"]) for c in info["channels"]}
on, off, cc = collections.Counter(), collections.Counter(), collections.Counter()
division, tempos, last = 480, [], 0
for line in open(sys.argv[2], encoding="latin-1"):
    f = [x.strip() for x in line.split(",")]
    if len(f) < 3:
        continue
    tick = int(f[1])
    if f[2] == "Header":
        division = int(f[5])
    elif f[2] == "Tempo":
        tempos.append((tick, int(f[3])))
    elif f[2] == "Note_on_c":
        (on if int(f[5]) > 0 else off)[int(f[3])] += 1
        last = max(last, tick)
    elif f[2] == "Note_off_c":
        off[int(f[3])] += 1
        last = max(last, tick)
    elif f[2] == "Control_c" and int(f[4]) <= 33:
        cc[int(f[3])] += 1
        last = max(last, tick)
theirs = {ch: (on[ch], off[ch], cc[ch]) for ch in set(on) | set(off) | set(cc)}
ok = True
if ours != theirs:
    print(f"FAIL {sys.argv[3]}: events per channel {ours} != midicsv {theirs}")
    ok = False
# Seconds of the last event through the tempo map (default 120 BPM).
tempos.sort()
seconds, at, us = 0.0, 0, 500000
for t, value in tempos:
    if t > last:
        break
    seconds += (t - at) * us / division / 1e6
    at, us = t, value
seconds += (last - at) * us / division / 1e6
# Song ticks at 960 per second, then frames at 45.9375 per tick; a note-off lands a
# frame early. Allow one song tick beyond the timing error the compiler reported.
if abs(info["durationSeconds"] - seconds) > float(sys.argv[4]) / 1000 + 1.0 / 960:
    print(f"FAIL {sys.argv[3]}: last event at {info['durationSeconds']:.4f} s, midicsv says {seconds:.4f} s")
    ok = False
sys.exit(0 if ok else 1)
PY
  then fail=1; fi
  checked=$((checked + 1))
done
echo "$checked real-world MIDI files compared with midicsv"
exit $fail
