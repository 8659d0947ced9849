#!/usr/bin/env bash
# Standard MIDI Files as songs. Real-world files (Debian's planetblupi-music-midi)
# play directly: the first 30 s of each render is not silent and clips at most a
# handful of samples; `info --json` shows the program map and the drum split;
# `arrange` writes a text that compiles to the same image as the file itself. A
# file of its own: bars from its tempo and time signature, its title, notes that
# name it once, and songs named like the presets they use. Then malformed and
# note-less files: one error line and exit code 1 from every command.
# The real files are skipped when not installed.
set -u
prog=${1:?usage: midi_song_test.sh PROGRAM}
dir=/usr/share/planetblupi/music
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0

if ls "$dir"/*.mid >/dev/null 2>&1; then
  drums=0
  for mid in "$dir"/*.mid; do
    name=$(basename "$mid")
    if ! "$prog" render "$mid" -o "$tmp/out.wav" --seconds 30 -q 2>"$tmp/err.txt"; then
      echo "FAIL $name: render: $(head -c 300 "$tmp/err.txt")"; fail=1; continue
    fi
    if grep -q "silent" "$tmp/err.txt"; then echo "FAIL $name: $(cat "$tmp/err.txt")"; fail=1; fi
    if ! python3 - "$tmp/out.wav" "$name" <<'PY'
import array, math, sys, wave
w = wave.open(sys.argv[1])
pcm = array.array("h", w.readframes(w.getnframes()))
rms = math.sqrt(sum(s * s for s in pcm) / max(1, len(pcm))) / 32768
clipped = sum(1 for s in pcm if s >= 32767 or s <= -32767)
print(f"{sys.argv[2]}: rms {20 * math.log10(max(rms, 1e-9)):.1f} dBFS, {clipped} samples at full scale")
sys.exit(0 if rms > 10 ** (-40 / 20) and clipped <= 8 else 1)
PY
    then echo "FAIL $name: silent or clipping"; fail=1; fi

    "$prog" info --json "$mid" >"$tmp/info.json" 2>/dev/null || { echo "FAIL $name: info"; fail=1; continue; }
    if ! python3 - "$tmp/info.json" "$name" <<'PY'
import json, sys
a = json.load(open(sys.argv[1]))["arrangement"]
programs, drums = a["programs"], a["drums"]
ok = len(programs) > 0 and all(1 <= p["program"] <= 128 and p["family"] and p["preset"] for p in programs)
ok = ok and all(d["midiChannel"] == 10 and d["piece"] in ("kick", "snare", "hat", "tom", "cymbal") for d in drums)
ok = ok and 0 < a["channels"] <= 16
print(f"{sys.argv[2]}: " + ", ".join(f'{p["midiChannel"]}:{p["program"]}->{p["preset"]}' for p in programs)
      + "; drums " + ", ".join(d["piece"] for d in drums))
sys.exit(0 if ok else 1)
PY
    then echo "FAIL $name: info --json lacks the program map or the drum split"; fail=1; fi
    grep -q '"piece"' "$tmp/info.json" && drums=1

    # The arranged text, written elsewhere, is the song the file plays.
    mkdir -p "$tmp/texts"
    "$prog" arrange "$mid" -o "$tmp/texts/song.toml" -q && "$prog" compile "$tmp/texts/song.toml" -o "$tmp/a.bin" -q \
      && "$prog" compile "$mid" -o "$tmp/b.bin" -q && cmp -s "$tmp/a.bin" "$tmp/b.bin" \
      || { echo "FAIL $name: the arranged text does not compile to the file's image"; fail=1; }
  done
  [ "$drums" = 1 ] || { echo "FAIL: no file showed a drum split"; fail=1; }

  # A MIDI file is known by its content, and a song image by its own, whatever the name.
  cp "$dir/music001.mid" "$tmp/song-without-extension"
  "$prog" info --json "$tmp/song-without-extension" 2>/dev/null | grep -q '"arrangement"' \
    || { echo "FAIL: a MIDI file without .mid is not arranged"; fail=1; }
  cp "$tmp/b.bin" "$tmp/image.mid"
  "$prog" info "$tmp/image.mid" >/dev/null 2>"$tmp/err.txt" \
    || { echo "FAIL: a song image named .mid: $(cat "$tmp/err.txt")"; fail=1; }
else
  echo "real-world MIDI files not installed: skipped"
fi

# A file of our own: named "Drum Groove" by its track, 100 quarter notes a minute
# in 3/4, strings (program 49, the ensemble preset), a pad (program 89) and a ride.
python3 - "$tmp/ensemble.mid" <<'PY'
import struct, sys
def vlq(v):
    out = [v & 0x7F]
    while v >> 7:
        v >>= 7
        out.insert(0, 0x80 | (v & 0x7F))
    return bytes(out)
events = [(0, b"\xff\x03\x0bDrum Groove"), (0, b"\xff\x51\x03" + (600000).to_bytes(3, "big")),
          (0, b"\xff\x58\x04\x03\x02\x18\x08"), (0, bytes([0xC0, 48])), (0, bytes([0xC1, 88]))]
for beat in range(24):
    t = beat * 96
    events += [(t, bytes([0x99, 51, 100])), (t + 24, bytes([0x89, 51, 0])),
               (t, bytes([0x90, 60 + beat % 3, 90])), (t + 90, bytes([0x80, 60 + beat % 3, 0]))]
    if beat % 3 == 0:
        events += [(t, bytes([0x91, 48, 80])), (t + 280, bytes([0x81, 48, 0]))]
events.sort(key=lambda e: e[0])
body, last = b"", 0
for t, data in events:
    body += vlq(t - last) + data
    last = t
body += b"\x00\xff\x2f\x00"
open(sys.argv[1], "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + body)
PY
cp "$tmp/ensemble.mid" "$tmp/mypad.mid"

# Its bars: the first tempo and time signature, so bar 3 starts after two bars of
# three beats at 100 a minute (3.6 s); arrange writes them, and the title.
"$prog" render "$tmp/ensemble.mid" --from bar:3 --seconds 1 -o "$tmp/bar3.raw" -q 2>"$tmp/err.txt" \
  || { echo "FAIL: render --from bar:3 of a MIDI file: $(cat "$tmp/err.txt")"; fail=1; }
"$prog" render "$tmp/ensemble.mid" --from 3.6 --seconds 1 -o "$tmp/at3.6.raw" -q 2>/dev/null
cmp -s "$tmp/bar3.raw" "$tmp/at3.6.raw" || { echo "FAIL: bar:3 of the MIDI file is not at 3.6 s"; fail=1; }
"$prog" info "$tmp/ensemble.mid" 2>/dev/null | grep -qx 'title: Drum Groove' \
  || { echo "FAIL: the track name is not the title"; fail=1; }
# Notes name the file once (and -q keeps them quiet).
"$prog" render "$tmp/ensemble.mid" --seconds 1 -o "$tmp/x.wav" 2>"$tmp/err.txt"
if ! grep -q "^note: $tmp/ensemble.mid: [0-9]* events from 1 track" "$tmp/err.txt" \
    || grep -q "ensemble.mid: ensemble.mid" "$tmp/err.txt"; then
  echo "FAIL: the notes of a MIDI file: $(cat "$tmp/err.txt")"; fail=1
fi

# Songs named like the presets they use. The arrangement saved as ensemble.toml
# beside ensemble.mid uses the ensemble preset, not itself.
"$prog" arrange "$tmp/ensemble.mid" -o "$tmp/ensemble.toml" -q || { echo "FAIL: arrange ensemble.mid"; fail=1; }
grep -q '^bpm = 100 ' "$tmp/ensemble.toml" && grep -q '^beats_per_bar = 3 ' "$tmp/ensemble.toml" \
  || { echo "FAIL: arrange wrote no bpm and beats_per_bar: $(head -12 "$tmp/ensemble.toml")"; fail=1; }
for what in "compile ensemble.toml -o e1.bin" "compile ensemble.mid -o e2.bin" \
    "arrange ensemble.mid -o ensemble.toml" "render ensemble.mid -o e.wav --seconds 1"; do
  read -r cmd in o out rest <<<"$what"
  # shellcheck disable=SC2086
  "$prog" "$cmd" "$tmp/$in" $rest "$o" "$tmp/$out" -q 2>"$tmp/err.txt" \
    || { echo "FAIL: $what: $(cat "$tmp/err.txt")"; fail=1; }
done
cmp -s "$tmp/e1.bin" "$tmp/e2.bin" || { echo "FAIL: ensemble.toml does not compile to ensemble.mid's image"; fail=1; }
# A song saved as pad.toml that uses pad, and the same song beside mypad.mid.
printf '[channel.0]\nuse = "pad"\nnotes = [[0, 96, "C4"]]\n' >"$tmp/pad.toml"
"$prog" compile "$tmp/pad.toml" -o "$tmp/pad.bin" -q 2>"$tmp/err.txt" \
  || { echo "FAIL: a song saved as pad.toml: $(cat "$tmp/err.txt")"; fail=1; }
"$prog" render "$tmp/mypad.mid" --seconds 1 -o "$tmp/mypad.wav" -q 2>"$tmp/err.txt" \
  || { echo "FAIL: mypad.mid beside a song named pad.toml: $(cat "$tmp/err.txt")"; fail=1; }

# Malformed files: one clear line, exit code 1, nothing written.
mthd() { printf 'MThd\0\0\0\6\0\1\0\1\0\140'; }
printf 'MThd' >"$tmp/bad-short.mid"
printf 'MThd\0\0\0\6\0\2\0\1\0\140' >"$tmp/bad-format2.mid"
{ mthd; printf 'MTrk\0\0\1\0\0\220\74'; } >"$tmp/bad-past-end.mid"
{ mthd; printf 'MTrk\0\0\0\4\0\74\100\0'; } >"$tmp/bad-running-status.mid"
{ mthd; printf 'MTrk\0\0\0\10\0\260\7\144\0\377\57\0'; } >"$tmp/bad-no-notes.mid"
for f in "$tmp"/bad-*.mid; do
  for cmd in info render compile arrange; do
    case $cmd in
      info) args=() ;; render) args=(-o "$tmp/out-bad.wav" -q) ;; compile) args=(-o "$tmp/out-bad.bin" -q) ;;
      arrange) args=(-o "$tmp/out-bad.toml" -q) ;;
    esac
    "$prog" "$cmd" "$f" "${args[@]}" >/dev/null 2>"$tmp/err.txt"; code=$?
    lines=$(grep -c . "$tmp/err.txt")
    if [ "$code" != 1 ] || [ "$lines" != 1 ] || ! grep -q '^error: ' "$tmp/err.txt"; then
      echo "FAIL $cmd $(basename "$f"): exit $code, stderr: $(head -c 300 "$tmp/err.txt")"; fail=1
    fi
    if ls "$tmp"/out-bad.* >/dev/null 2>&1; then echo "FAIL $cmd $(basename "$f"): wrote output"; fail=1; fi
  done
done

# A song text whose notes all land on channels that are not enabled is an error.
printf '[channel.2]\nnotes = [[0, 10, 60]]\n' >"$tmp/silent.toml"
if "$prog" compile "$tmp/silent.toml" -o "$tmp/silent.bin" -q 2>"$tmp/err.txt" \
    || ! grep -q "channel 2 has notes but is not enabled" "$tmp/err.txt"; then
  echo "FAIL silent channels: $(cat "$tmp/err.txt")"; fail=1
fi
# Allowed, it compiles, and render says the output is silent.
printf '[song]\nallow_silent_channels = true\n[channel.2]\nnotes = [[0, 10, 60]]\n' >"$tmp/silent.toml"
"$prog" render "$tmp/silent.toml" -o "$tmp/silent.wav" --seconds 1 -q 2>"$tmp/err.txt"
grep -q "warning: .*silent" "$tmp/err.txt" || { echo "FAIL: render of a silent song gave no warning"; fail=1; }

[ "$fail" = 0 ] && echo "MIDI songs: all checks passed"
exit "$fail"
