#!/usr/bin/env bash
# The render command as scripts use it: output formats, standard output, lengths,
# the summary line and its figures, --gain, exit codes, and no file left behind by a
# failed render.
set -u
prog=${1:?usage: render_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
expect_exit() {  # code description command...
  local want=$1 what=$2; shift 2
  "$@" >"$tmp/out.txt" 2>"$tmp/err.txt"
  local got=$?
  [ "$got" -eq "$want" ] || failed "$what: exit $got, expected $want ($(head -c 200 "$tmp/err.txt"))"
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Formats and lengths.
expect_exit 0 "raw" "$prog" render --frames 1000 -q -o "$tmp/a.raw"
[ "$(size "$tmp/a.raw")" -eq 4000 ] || failed ".raw holds 1000 frames of 4 bytes, got $(size "$tmp/a.raw")"
expect_exit 0 "f32" "$prog" render --frames 1000 -q -o "$tmp/a.f32"
[ "$(size "$tmp/a.f32")" -eq 8000 ] || failed ".f32 holds 1000 frames of 2 floats"
expect_exit 0 "seconds" "$prog" render --seconds 0.5 -q -o "$tmp/b.raw"
[ "$(size "$tmp/b.raw")" -eq 88200 ] || failed "--seconds 0.5 gives 22050 frames"
expect_exit 0 "wav" "$prog" render --frames 1000 -q -o "$tmp/a.wav"
[ "$(head -c 4 "$tmp/a.wav")" = "RIFF" ] || failed ".wav is a RIFF file"
[ "$(size "$tmp/a.wav")" -eq 4044 ] || failed ".wav is a 44-byte header and the samples"
cmp -s <(tail -c 4000 "$tmp/a.wav") "$tmp/a.raw" || failed ".wav holds the .raw bytes"
expect_exit 0 "flac" "$prog" render --frames 1000 -q -o "$tmp/a.flac"
[ "$(head -c 4 "$tmp/a.flac")" = "fLaC" ] || failed ".flac is a FLAC file"

# Usage errors exit 2, bad songs and files 1 with one "error:" line.
expect_exit 2 "missing -o" "$prog" render
expect_exit 2 "unknown output format" "$prog" render -o "$tmp/a.mp9"
expect_exit 2 "--frames with --seconds" "$prog" render --frames 1 --seconds 1 -o "$tmp/c.raw"
expect_exit 2 "unknown command" "$prog" frobnicate
# Bad option values, whichever command: exit 2, "error: ..." and CLI11's hint, never
# a render (a negative --frames once wrapped round to a render without end).
while IFS='|' read -r what args; do
  [ -n "$what" ] || continue
  # shellcheck disable=SC2086
  expect_exit 2 "$what" timeout 20 "$prog" $args
  grep -q -- "--help" "$tmp/err.txt" || failed "$what: no hint to --help: $(head -c 200 "$tmp/err.txt")"
  grep -q "^error: " "$tmp/err.txt" || failed "$what: no 'error: ' line: $(head -c 200 "$tmp/err.txt")"
done <<EOF2
negative seconds|render --seconds -1 -o $tmp/c.raw
seconds not a number|render --seconds nan -o $tmp/c.raw
seconds beyond a day|render --seconds 90000 -o $tmp/c.raw
negative frames|render --frames -1 -o $tmp/c.raw
frames not a number|render --frames 1e3 -o $tmp/c.raw
volume too high|render --volume 20 -o $tmp/c.raw
volume not a number|render --volume nan -o $tmp/c.raw
gain too high|render --gain 30 -o $tmp/c.raw
gain with volume|render --gain -3 --volume 0.5 -o $tmp/c.raw
unknown type|render --type mp3 -o $tmp/c.raw
standard output without a type|render -o -
play, negative seconds|play --seconds -1
play, hold with seconds|play --hold --seconds 1
decompile to a name without .toml|decompile -o $tmp/c.txt
compile without -o|compile $tmp/c.toml
EOF2
ls "$tmp" | grep -q '^c\.' && failed "a usage error left an output behind: $(ls "$tmp")"
expect_exit 1 "missing song" "$prog" render "$tmp/none.bin" -o "$tmp/c.raw"
grep -q '^error: ' "$tmp/err.txt" || failed "a missing song says error: ..."
printf 'not a song' >"$tmp/bad.bin"
expect_exit 1 "malformed song" "$prog" render "$tmp/bad.bin" -o "$tmp/c.raw"
[ "$(wc -l <"$tmp/err.txt")" -eq 1 ] || failed "a malformed song gives one line on stderr"
[ -e "$tmp/c.raw" ] && failed "a failed render left its output behind"

# Standard output: each type piped into a file holds the bytes the file render
# writes; raw and f32 stream, wav and flac are held until the end. --type also
# overrides the name's extension.
for type in raw f32 wav flac; do
  expect_exit 0 "$type to a file" "$prog" render --frames 30000 -q -o "$tmp/p.$type"
  "$prog" render --frames 30000 -q -o - --type "$type" 2>"$tmp/err.txt" | cat >"$tmp/piped.$type"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed "-o - --type $type failed: $(head -c 200 "$tmp/err.txt")"
  cmp -s "$tmp/p.$type" "$tmp/piped.$type" || failed "-o - --type $type differs from the file render"
done
expect_exit 0 "--type over the extension" "$prog" render --frames 30000 -q -o "$tmp/p.out" --type wav
cmp -s "$tmp/p.wav" "$tmp/p.out" || failed "--type wav with another extension does not write a WAV file"

# The summary: one line on stderr (no progress line off a terminal), with length,
# loudness, peak and true peak, clipped samples and speed; none with -q. Its peak
# and clipped count are checked against the samples themselves: the f32 output
# (the engine's output times the volume, before the 16-bit clip) for the peak, the
# 16-bit output for the clipped count.
summary_re='^[^ ]+: 0:01\.0, (-?[0-9]+\.[0-9]|below -70) LUFS, peak [-+][0-9]+\.[0-9] dBFS, true peak [-+][0-9]+\.[0-9] dBTP, [0-9,]+ samples? (clipped|at or over full scale) \([0-9.e+-]+%\), [0-9.]+x real time$'
for volume in 1 12; do
  "$prog" render --frames 44100 --volume $volume -o "$tmp/s.raw" 2>"$tmp/err.raw"
  "$prog" render --frames 44100 --volume $volume -o "$tmp/s.f32" 2>"$tmp/err.f32"
  [ "$(wc -l <"$tmp/err.raw")" -eq 1 ] || failed "--volume $volume: not one line on stderr: $(cat -A "$tmp/err.raw" | head -3)"
  grep -qE "$summary_re" "$tmp/err.raw" || failed "--volume $volume: summary: $(cat "$tmp/err.raw")"
  grep -q $'\r' "$tmp/err.raw" && failed "a progress line off a terminal"
  python3 - "$tmp/s.raw" "$tmp/s.f32" "$tmp/err.raw" "$tmp/err.f32" <<'PY' || failed "--volume $volume: summary numbers"
import array, math, re, sys
pcm = array.array('h', open(sys.argv[1], 'rb').read())
floats = array.array('f', open(sys.argv[2], 'rb').read())
raw_line, f32_line = open(sys.argv[3]).read(), open(sys.argv[4]).read()
def figures(line):
    m = re.search(r' peak ([-+][0-9.]+) dBFS, true peak [-+][0-9.]+ dBTP, ([0-9,]+) sample', line)
    return float(m.group(1)), int(m.group(2).replace(',', ''))
peak = max(abs(x) for x in floats if x == x)
want_db = round(20 * math.log10(peak), 1)
clipped = sum(1 for x in pcm if abs(x) == 32767)
over = sum(1 for x in floats if abs(x) >= 1.0)
ok = True
for name, line, count in (('raw', raw_line, clipped), ('f32', f32_line, over)):
    db, n = figures(line)
    if abs(db - want_db) > 0.05 or n != count:
        print(f'{name}: summary says {db} dBFS and {n}, the samples {want_db} dBFS and {count}: {line.strip()}')
        ok = False
sys.exit(0 if ok else 1)
PY
done
grep -q "^[^ ]*: 0:01.0, .* LUFS, peak +[0-9.]* dBFS, true peak +[0-9.]* dBTP, [1-9]" "$tmp/err.raw" ||
  failed "--volume 12 clips nothing? $(cat "$tmp/err.raw")"
expect_exit 0 "-q" "$prog" render --frames 44100 -q -o "$tmp/s.raw"
[ -s "$tmp/err.txt" ] && failed "-q still prints: $(head -c 200 "$tmp/err.txt")"

# --gain is --volume in decibels: the same factors give the same bytes. The .f32
# output carries the factor too, and a factor of 1 leaves it untouched.
while read -r gain volume; do
  for type in raw f32; do
    "$prog" render --frames 20000 -q --gain "$gain" -o "$tmp/g.$type" &&
      "$prog" render --frames 20000 -q --volume "$volume" -o "$tmp/v.$type" ||
      failed "--gain $gain / --volume $volume: render failed"
    cmp -s "$tmp/g.$type" "$tmp/v.$type" || failed "--gain $gain and --volume $volume differ in .$type"
  done
done <<'EOF2'
0 1
20 10
-20 0.1
EOF2
"$prog" render --frames 20000 -q -o "$tmp/full.f32" && "$prog" render --frames 20000 -q --volume 0.5 -o "$tmp/half.f32"
python3 - "$tmp/full.f32" "$tmp/half.f32" <<'PY' || failed ".f32 with --volume 0.5 is not the output times 0.5"
import array, sys
full = array.array('f', open(sys.argv[1], 'rb').read())
half = array.array('f', open(sys.argv[2], 'rb').read())
scaled = array.array('f', [x * 0.5 for x in full])
sys.exit(0 if scaled.tobytes() == half.tobytes() and len(full) == 40000 else 1)
PY

# On a terminal, progress shows position, total, share and time left (script gives
# the program a terminal; the line appears once a render has taken a second, so the
# render is long and is stopped after a few seconds), and the summary follows.
if command -v script >/dev/null 2>&1; then
  mkdir "$tmp/progress"
  timeout 5 script -qec "'$prog' render --seconds 3600 -o '$tmp/progress/long.raw'" /dev/null >"$tmp/typescript" 2>&1
  grep -qE '[0-9]+:[0-9]{2}\.[0-9] / 60:00\.0 +[0-9]+%   [0-9]+ s left' "$tmp/typescript" ||
    failed "no progress line on a terminal: $(tail -c 300 "$tmp/typescript" | cat -A)"
  timeout 60 script -qec "'$prog' render --seconds 1 -o '$tmp/progress/short.raw'" /dev/null >"$tmp/typescript" 2>&1
  grep -qE 'short.raw: 0:01.0, .* LUFS, peak' "$tmp/typescript" || failed "no summary on a terminal"
  ls "$tmp/progress" | grep -q '\.part' && failed "the render stopped with the terminal left its temporary file"
fi

# A render that cannot write leaves nothing behind, not even a temporary file.
mkdir "$tmp/ro" && chmod a-w "$tmp/ro"
if [ "$(id -u)" -ne 0 ]; then
  expect_exit 1 "unwritable folder" "$prog" render --frames 10 -q -o "$tmp/ro/x.raw"
fi
expect_exit 1 "missing output folder" "$prog" render --frames 10 -q -o "$tmp/nowhere/x.raw"
[ -z "$(ls -A "$tmp/ro")" ] || failed "files left in the output folder: $(ls -A "$tmp/ro")"
ls "$tmp" | grep -q '\.part' && failed "a temporary file was left behind"

# Stopped by a signal (Ctrl+C, SIGTERM): exit 128 + the signal, nothing left behind.
mkdir "$tmp/stopped"
"$prog" render --seconds 3000 -o "$tmp/stopped/x.wav" 2>/dev/null &
pid=$!
sleep 1.5
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 143 ] || failed "a render stopped by SIGTERM: exit code $rc, expected 143"
[ -z "$(ls -A "$tmp/stopped")" ] || failed "a stopped render left files behind: $(ls -A "$tmp/stopped")"

# Help and version.
expect_exit 0 "--help" "$prog" render --help
grep -q -- '--frames' "$tmp/out.txt" || failed "render --help lists --frames"
expect_exit 0 "--version" "$prog" --version
grep -q '^doziveda ' "$tmp/out.txt" || failed "--version names the program"

# The info command, for scripts.
expect_exit 0 "info --json" "$prog" info --json
grep -q '"channels"' "$tmp/out.txt" || failed "info --json lists the channels"

[ $fail -eq 0 ] && echo "render command: all checks passed"
exit $fail
