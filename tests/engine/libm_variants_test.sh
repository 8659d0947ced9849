#!/usr/bin/env bash
# The maths library's variants change no output bit. glibc picks FMA or plain
# variants of pow, sin, cos, exp and atan by processor, and their double results
# differ in the last bit for some arguments; rounded to float, as the engine uses
# them, they must not (docs/transcendentals.md has the sweeps over every input).
# Here, quickly: the built-in song, whole, and generated songs that play every
# waveform, LFO shape, filter mode and effect (tools/random_song.py) rendered with
# glibc's choice and with its plain variants (GLIBC_TUNABLES), compared as float
# output; the probe's digests of every 1024th block of each transcendental form,
# both ways; and, with the web build, the generated songs rendered under Node.
# Usage: libm_variants_test.sh PROGRAM
set -u
prog=${1:?usage: libm_variants_test.sh PROGRAM}
build=$(cd "$(dirname "$prog")" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=$build/tools/transcendental_probe
plain=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F
# seeds whose songs stay clear of full scale (others have channels that run away)
seeds=(1 2 3 4 7 9)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

has_fma=0
if grep -qw fma /proc/cpuinfo; then has_fma=1; else
  echo "note: this processor has no FMA, so glibc chooses its plain variants either way"
fi

# The first frame where two float renders differ (8 bytes a frame).
first_difference() {
  local at
  at=$(cmp "$1" "$2" 2>&1 | head -1 | sed -n 's/.* byte \([0-9]*\).*/\1/p')
  if [[ -n $at ]]; then echo "first difference at frame $(((at - 1) / 8))"; else cmp "$1" "$2" 2>&1 | head -1; fi
}

# description, then the arguments of render: glibc's choice and the plain variants
same_both_ways() {
  local what=$1; shift
  if ! "$prog" render -q "$@" --type f32 -o "$tmp/chosen.f32" ||
     ! GLIBC_TUNABLES=$plain "$prog" render -q "$@" --type f32 -o "$tmp/plain.f32"; then
    fail "$what: render failed"; return
  fi
  cmp -s "$tmp/chosen.f32" "$tmp/plain.f32" ||
    fail "$what: glibc's plain variants render differently: $(first_difference "$tmp/chosen.f32" "$tmp/plain.f32")"
}

same_both_ways "built-in song"

for seed in "${seeds[@]}"; do
  song=$tmp/random-$seed
  python3 "$root/tools/random_song.py" "$seed" "$song.toml" || { fail "song $seed: generating"; continue; }
  same_both_ways "random song $seed" "$song.toml" --gm "$song.gm"
  # a song that is silent, clipped or not a number most of the time proves little
  python3 -c "import sys, array, math; a = array.array('f', open(sys.argv[1], 'rb').read()); \
sys.exit(0 if max(map(abs, a)) > 0.01 and sum(abs(x) >= 0.999 or math.isnan(x) for x in a) < len(a) / 100 else 1)" \
    "$tmp/chosen.f32" || fail "random song $seed is silent, or clips or is NaN in more than 1 % of its samples"
done

# The switch takes effect: the pan law's pow(x, 0.7) over the floats from 0.37 (a
# block of 65,536) returns a different double for some 70 of them with the plain
# variants; the floats stay the same.
if [[ -x $probe && $has_fma -eq 1 ]]; then
  "$probe" dump pan --first 16200 >"$tmp/chosen.txt" &&
    GLIBC_TUNABLES=$plain "$probe" dump pan --first 16200 >"$tmp/plain.txt" || fail "probe dump failed"
  [[ $(paste -d ' ' "$tmp/chosen.txt" "$tmp/plain.txt" | awk '$4 != $8' | wc -l) -gt 0 ]] ||
    fail "GLIBC_TUNABLES=$plain changes no double result: the plain variants are not in use"
fi

# Each form's digests over every 1024th block of its inputs (4 million inputs for
# a one-argument form), both ways.
if [[ -x $probe ]]; then
  while read -r sweep _; do
    "$probe" digest "$sweep" --every 1024 >"$tmp/chosen.txt" &&
      GLIBC_TUNABLES=$plain "$probe" digest "$sweep" --every 1024 >"$tmp/plain.txt" ||
      { fail "probe $sweep failed"; continue; }
    cmp -s "$tmp/chosen.txt" "$tmp/plain.txt" ||
      fail "$sweep: glibc's plain variants differ after rounding to float in blocks" \
           "$(diff "$tmp/chosen.txt" "$tmp/plain.txt" | sed -n 's/^< [^ ]* \([0-9]*\) .*/\1/p' | head -5 | tr '\n' ' ')"
  done < <("$probe" list)
else
  fail "$probe not built"
fi

# The generated songs under Node, when the web build is there.
if [[ -f $build/web/render.mjs ]] && command -v node >/dev/null; then
  for seed in "${seeds[@]}"; do
    song=$tmp/random-$seed
    [[ -f $song.toml ]] || continue
    "$prog" compile -q "$song.toml" -o "$song.bin" 2>/dev/null &&
      "$prog" render -q "$song.bin" --gm "$song.gm" --type f32 -o "$tmp/native.f32" &&
      timeout 600 node "$build/web/render.mjs" -q "$song.bin" --gm "$song.gm" -o "$tmp/wasm.f32" ||
      { fail "random song $seed: native or wasm render failed"; continue; }
    cmp -s "$tmp/native.f32" "$tmp/wasm.f32" ||
      fail "random song $seed: wasm renders differently: $(first_difference "$tmp/native.f32" "$tmp/wasm.f32")"
  done
else
  echo "no web build: the generated songs are not rendered under Node"
fi

[[ $failures -eq 0 ]] && echo "maths library variants: all renders and digests the same"
exit $((failures > 0))
