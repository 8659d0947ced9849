#!/usr/bin/env bash
# The optimised program and an unoptimised build of the same engine render the same
# bytes: the whole built-in song, and the reference songs when they are present.
set -eu
prog=${1:?}; o0=${2:?}
here=$(cd "$(dirname "$0")" && pwd)
refs="$here/../../../shared/conformance"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
compare() {  # name song gm frames
  "$prog" render "$2" ${3:+--gm "$3"} --frames "$4" -q -o "$tmp/a.raw"
  "$o0" "$2" "${3:--}" "$4" "$tmp/b.raw"
  if ! cmp -s "$tmp/a.raw" "$tmp/b.raw"; then echo "$1: optimised and unoptimised renders differ"; return 1; fi
}
fail=0

# The built-in song, whole: the program plays its embedded image; the unoptimised
# engine reads the same song written to a file by decompile and compile (which
# tests/app/builtin_song_test.sh shows renders the same bytes as the embedded image).
builtin_song() {
  mkdir "$tmp/builtin"
  "$prog" decompile -q -o "$tmp/builtin/doziveda.toml"
  "$prog" compile -q "$tmp/builtin/doziveda.toml" -o "$tmp/builtin.bin"
  "$prog" render -q -o "$tmp/a.raw"
  "$o0" "$tmp/builtin.bin" - "$(( $(stat -c %s "$tmp/a.raw") / 4 ))" "$tmp/b.raw"
  if ! cmp -s "$tmp/a.raw" "$tmp/b.raw"; then echo "built-in song: optimised and unoptimised renders differ"; return 1; fi
}
builtin_song || fail=1

if [ -f "$refs/expected.txt" ]; then
  for name in case-03 case-07 case-12; do
    compare "$name" "$refs/$name.bin" "$refs/$name.gm" 44100 || fail=1
  done
fi
exit $fail
