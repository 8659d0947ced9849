#!/usr/bin/env bash
# The render command as scripts use it: output formats, lengths, exit codes, and
# no file left behind by a failed render.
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
expect_exit 1 "missing song" "$prog" render "$tmp/none.bin" -o "$tmp/c.raw"
grep -q '^error: ' "$tmp/err.txt" || failed "a missing song says error: ..."
printf 'not a song' >"$tmp/bad.bin"
expect_exit 1 "malformed song" "$prog" render "$tmp/bad.bin" -o "$tmp/c.raw"
[ "$(wc -l <"$tmp/err.txt")" -eq 1 ] || failed "a malformed song gives one line on stderr"
[ -e "$tmp/c.raw" ] && failed "a failed render left its output behind"

# A render that cannot write leaves nothing behind, not even a temporary file.
mkdir "$tmp/ro" && chmod a-w "$tmp/ro"
if [ "$(id -u)" -ne 0 ]; then
  expect_exit 1 "unwritable folder" "$prog" render --frames 10 -q -o "$tmp/ro/x.raw"
fi
expect_exit 1 "missing output folder" "$prog" render --frames 10 -q -o "$tmp/nowhere/x.raw"
[ -z "$(ls -A "$tmp/ro")" ] || failed "files left in the output folder: $(ls -A "$tmp/ro")"
ls "$tmp" | grep -q '\.part' && failed "a temporary file was left behind"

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
