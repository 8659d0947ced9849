#!/usr/bin/env bash
# The WebAssembly engine under Node renders the same bytes as the native program:
# the built-in song whole, every reference song when the shared conformance folder
# is present, the float output, and Standard MIDI Files (arranged and compiled by
# the toolchain's module). Then render.mjs's exit codes and messages for the errors
# a user meets. Skipped (exit 77) when the web build is absent.
# Usage: wasm_render_test.sh PROGRAM   (build/web/render.mjs is found beside PROGRAM)
set -u
prog=${1:?usage: wasm_render_test.sh PROGRAM}
web=$(cd "$(dirname "$prog")" && pwd)/web
refs=$(cd "$(dirname "$0")/../../.." && pwd)/shared/conformance
if [[ ! -f $web/render.mjs || ! -f $web/doziveda_engine.wasm ]]; then
  echo "no web build in $(dirname "$prog") (em++ not found, or DOZIVEDA_BUILD_WEB=OFF): skipped"
  exit 77
fi
command -v node >/dev/null || { echo "node not found: skipped"; exit 77; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wasm() { timeout 600 node "$web/render.mjs" "$@"; }

# Names the first 256-frame slice where two 16-bit renders differ.
first_difference() {
  python3 - "$1" "$2" <<'PY'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
if len(a) != len(b):
    print(f"lengths differ: {len(a)} and {len(b)} bytes")
else:
    k = next(i for i in range(0, len(a), 1024) if a[i:i + 1024] != b[i:i + 1024]) // 1024
    print(f"first differing slice {k} (frames {256 * k}-{256 * k + 255})")
PY
}

same_render() {  # description, then the arguments both renderers take
  local what=$1; shift
  local out=${*: -1}; local ext=${out##*.}
  if ! "$prog" render -q "${@:1:$#-1}" "$tmp/native.$ext" 2>"$tmp/native.err"; then
    fail "$what: native render failed: $(head -c 200 "$tmp/native.err")"; return
  fi
  if ! wasm "${@:1:$#-1}" "$tmp/wasm.$ext" 2>"$tmp/wasm.err"; then
    fail "$what: wasm render failed: $(head -c 200 "$tmp/wasm.err")"; return
  fi
  cmp -s "$tmp/native.$ext" "$tmp/wasm.$ext" ||
    fail "$what: wasm and native renders differ: $(first_difference "$tmp/native.$ext" "$tmp/wasm.$ext")"
}

# The built-in song, whole (its length decided by the song's end, as natively).
same_render "built-in song" -o x.raw

# MIDI files, known by their header whatever their name: a small one of its own
# (two programs on one channel), whole; a real one when Debian's
# planetblupi-music-midi is installed, 20 s.
{ printf 'MThd\0\0\0\6\0\0\0\1\0\140'
  printf 'MTrk\0\0\0\32\0\300\0\0\220\74\144\140\200\74\0\0\300\50\0\220\100\144\140\200\100\0\0\377\57\0'; } \
  >"$tmp/two-programs.mid"
cp "$tmp/two-programs.mid" "$tmp/two-programs.bin"
same_render "MIDI file" "$tmp/two-programs.mid" -o x.raw
same_render "MIDI file named .bin" "$tmp/two-programs.bin" -o x.raw
midi=/usr/share/planetblupi/music/music000.mid
if [[ -f $midi ]]; then
  same_render "MIDI file $(basename "$midi")" "$midi" --seconds 20 -o x.raw
fi

if [[ -f $refs/expected.txt ]]; then
  while read -r name frames _ kind; do
    [[ -n $name ]] || continue
    same_render "$name ($kind)" "$refs/$name.bin" --gm "$refs/$name.gm" --frames "$frames" -o x.raw
  done <"$refs/expected.txt"
  # The float output, and a volume that clips, on the song with every effect.
  same_render "case-07 float output" "$refs/case-07.bin" --gm "$refs/case-07.gm" --seconds 1 --volume 3 -o x.f32
  # The GSM record decoded into a file first, then passed by name.
  "$web/doziveda_samples" "$refs/case-12.bin" -o "$tmp/case-12.pcm" || fail "doziveda_samples case-12"
  wasm "$refs/case-12.bin" --gm "$refs/case-12.gm" --samples "$tmp/case-12.pcm" --frames 44100 -o "$tmp/given.raw" &&
    "$prog" render -q "$refs/case-12.bin" --gm "$refs/case-12.gm" --frames 44100 -o "$tmp/native.raw" &&
    cmp -s "$tmp/given.raw" "$tmp/native.raw" || fail "case-12 with --samples renders differently from native"
  # Samples decoded for another song are not used: the record plays as silence,
  # with the loader's warning.
  "$web/doziveda_samples" -o "$tmp/builtin.pcm" || fail "doziveda_samples for the built-in song"
  wasm "$refs/case-12.bin" --gm "$refs/case-12.gm" --samples "$tmp/builtin.pcm" --frames 256 \
    -o "$tmp/other.raw" 2>"$tmp/other.err"
  grep -q "cannot be decoded; it plays as silence" "$tmp/other.err" ||
    fail "samples of another song: no warning ($(head -c 200 "$tmp/other.err"))"
else
  echo "no reference songs at $refs: only the built-in song compared"
fi

# Exit codes and messages: usage errors 2, bad songs and files 1 with one
# "error: " line, and no output file left behind by a failure.
head -c 100 "$prog" >"$tmp/not-a-song.bin"
printf 'DZPCM\0v1\1\0\0\0' >"$tmp/truncated.pcm"
printf 'MThd\0\0\0\6\0\0\0\1\0\140' >"$tmp/no-track.mid"
: >"$tmp/empty.bin"
while IFS='|' read -r want pattern args; do
  rm -f "$tmp/out.raw"
  eval "set -- $args"
  wasm "$@" >"$tmp/out.txt" 2>"$tmp/err.txt"
  got=$?
  [[ $got -eq $want ]] || fail "render.mjs $args: exit $got, expected $want ($(head -c 200 "$tmp/err.txt"))"
  grep -q -- "$pattern" "$tmp/err.txt" || fail "render.mjs $args: no '$pattern' in: $(head -c 200 "$tmp/err.txt")"
  [[ ! -e $tmp/out.raw && ! -e $tmp/out.raw.part ]] || fail "render.mjs $args: left an output file behind"
done <<EOF_CASES
2|-o is required|--frames 10
2|output format|--frames 10 -o "$tmp/out.wav"
2|excludes|--frames 10 --seconds 1 -o "$tmp/out.raw"
2|not a frame count|--frames -5 -o "$tmp/out.raw"
2|unknown option|--bogus -o "$tmp/out.raw"
1|error: cannot open song file|"$tmp/missing.bin" -o "$tmp/out.raw"
1|error: $tmp/not-a-song.bin: |"$tmp/not-a-song.bin" -o "$tmp/out.raw"
1|error: $tmp/no-track.mid: |"$tmp/no-track.mid" -o "$tmp/out.raw"
1|error: song file '$tmp/empty.bin' is empty|"$tmp/empty.bin" -o "$tmp/out.raw"
1|error: cannot open General MIDI collection|--gm "$tmp/missing.sf2" --frames 10 -o "$tmp/out.raw"
1|error: decoded-samples file is truncated|--samples "$tmp/truncated.pcm" --frames 10 -o "$tmp/out.raw"
1|error: cannot write|--frames 10 -o "$tmp/no-such-folder/out.raw"
EOF_CASES
[[ $(wc -l <"$tmp/err.txt") -eq 1 ]] || fail "an error is one line on stderr, got: $(cat "$tmp/err.txt")"

[[ $failures -eq 0 ]] && echo "wasm render: all checks passed"
exit $((failures > 0))
