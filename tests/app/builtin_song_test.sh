#!/usr/bin/env bash
# The built-in song, whole. Its render is pinned by the SHA-256 of the 16-bit
# output, so any change to what the program plays shows in review. The same song
# compiled by hand from songs/doziveda/, and the embedded image decompiled and
# compiled again, must render the same bytes.
# Usage: builtin_song_test.sh PROGRAM
set -u
prog=${1:?usage: builtin_song_test.sh PROGRAM}
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The whole song as `doziveda render -o x.raw` writes it (no length: to the last
# event). A commit that changes the sound on purpose updates this hash and says why;
# any other change to it is a fault.
expected=1466d9a1df4758d34b4e62ca796909d0abf8eb748068f75931c60af243c4e2af

"$prog" render -q -o "$tmp/embedded.raw" || { echo "FAIL: render of the built-in song"; exit 1; }
actual=$(sha256sum "$tmp/embedded.raw" | cut -d' ' -f1)
[[ $actual == "$expected" ]] ||
  fail "the built-in song renders differently: sha256 $actual, expected $expected"

# From the sources, compiled by hand.
if "$prog" compile -q "$root/songs/doziveda/doziveda.toml" -o "$tmp/by-hand.bin" &&
   "$prog" render -q "$tmp/by-hand.bin" -o "$tmp/by-hand.raw"; then
  cmp -s "$tmp/embedded.raw" "$tmp/by-hand.raw" ||
    fail "songs/doziveda/doziveda.toml compiled by hand renders differently from the embedded image"
else
  fail "compiling and rendering songs/doziveda/doziveda.toml"
fi

# From the embedded image, decompiled and compiled again.
mkdir "$tmp/decompiled"
if "$prog" decompile -q -o "$tmp/decompiled/doziveda.toml" &&
   "$prog" compile -q "$tmp/decompiled/doziveda.toml" -o "$tmp/again.bin" &&
   "$prog" render -q "$tmp/again.bin" -o "$tmp/again.raw"; then
  cmp -s "$tmp/embedded.raw" "$tmp/again.raw" ||
    fail "the decompiled and recompiled built-in song renders differently"
else
  fail "decompiling, compiling and rendering the built-in song"
fi

[[ $failures -eq 0 ]] && echo "built-in song: all checks passed"
exit $((failures > 0))
