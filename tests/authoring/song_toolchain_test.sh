#!/usr/bin/env bash
# The song toolchain through the program: decompile then compile gives images that
# render the same bytes (the built-in song, and every reference image of the shared
# conformance folder when it is present, with the events in the text and in a MIDI
# file); song texts play directly; a broken song fails with one line naming the file,
# line and key, and writes nothing.
# Usage: song_toolchain_test.sh PROGRAM
set -u
prog=${1:?usage: song_toolchain_test.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)
conformance=$(cd "$here/../../.." && pwd)/shared/conformance
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Decompiles IMAGE (empty: the built-in song), compiles the text and renders both.
round_trip() {
  local name=$1 image=$2 frames=$3 gm=$4 midi=$5
  local dir="$tmp/$name"; mkdir -p "$dir"
  local gmopt=(); [[ -n $gm ]] && gmopt=(--gm "$gm")
  local midiopt=(); [[ -n $midi ]] && midiopt=(--midi "$dir/song.mid")
  "$prog" decompile $image -o "$dir/song.toml" "${midiopt[@]}" -q || { fail "$name: decompile"; return; }
  "$prog" compile "$dir/song.toml" -o "$dir/again.bin" -q || { fail "$name: compile"; return; }
  "$prog" render $image "${gmopt[@]}" --frames "$frames" -o "$dir/a.raw" -q || { fail "$name: render original"; return; }
  "$prog" render "$dir/again.bin" "${gmopt[@]}" --frames "$frames" -o "$dir/b.raw" -q || { fail "$name: render again"; return; }
  cmp -s "$dir/a.raw" "$dir/b.raw" || fail "$name: the compiled text renders differently"
  rm -rf "$dir"
}

round_trip built-in "" 441000 "" ""
round_trip built-in-midi "" 441000 "" midi
if [[ -d $conformance ]]; then
  for image in "$conformance"/case-*.bin; do
    case=$(basename "$image" .bin)
    round_trip "$case" "$image" 132300 "$conformance/$case.gm" ""
    round_trip "$case-midi" "$image" 132300 "$conformance/$case.gm" midi
  done
else
  echo "note: no conformance folder at $conformance; reference images skipped"
fi

# A song text plays directly, and compiles to the same image by hand.
cat >"$tmp/tune.toml" <<'EOF'
[song]
bpm = 120
[channel.0]
use = "pluck"
[[channel.0.sequence]]
step = 48
notes = "C4 E4 G4 C5"
EOF
"$prog" render "$tmp/tune.toml" --frames 44100 -o "$tmp/tune-direct.raw" -q || fail "render of a .toml"
"$prog" compile "$tmp/tune.toml" -o "$tmp/tune.bin" >"$tmp/compile.log" || fail "compile"
grep -q "largest timing error: 0 ms" "$tmp/compile.log" || fail "compile does not report the timing error: $(cat "$tmp/compile.log")"
"$prog" render "$tmp/tune.bin" --frames 44100 -o "$tmp/tune-image.raw" -q || fail "render of the compiled image"
cmp -s "$tmp/tune-direct.raw" "$tmp/tune-image.raw" || fail "a .toml renders differently from its compiled image"
"$prog" info "$tmp/tune.toml" | grep -q "4 notes" || fail "info of a .toml"

# A broken song: exit 1, one line naming file, line and key; nothing written.
printf '[channel.0]\npolyphony = 4\n[channel.0.patches.0.oscillators.0]\nwaveform = "sawtooth"\n' >"$tmp/broken.toml"
"$prog" compile "$tmp/broken.toml" -o "$tmp/broken.bin" 2>"$tmp/err.log"
status=$?
[[ $status == 1 ]] || fail "a broken song exits with $status, not 1"
[[ $(wc -l <"$tmp/err.log") == 1 ]] || fail "the error is not one line: $(cat "$tmp/err.log")"
grep -q "broken.toml:4:12: channel.0.patches.0.oscillators.0.waveform: unknown waveform 'sawtooth'" "$tmp/err.log" ||
  fail "the error does not name file, line and key: $(cat "$tmp/err.log")"
[[ ! -e $tmp/broken.bin ]] || fail "a failed compile wrote its output"
"$prog" render "$tmp/broken.toml" -o "$tmp/broken.wav" 2>/dev/null && fail "render of a broken .toml succeeded"
[[ ! -e $tmp/broken.wav ]] || fail "a failed render wrote its output"

# compile warns in one line on stderr when the song clips in its first minute, and
# still writes it; a quiet song, or one that clips only later, gets no warning.
loud() {  # loud FILE TICK: the bass preset turned up eightfold, one note at TICK
  printf '[channel.0]\nuse = "bass"\nvolume = 8.0\nnotes = [[%s, 960, "C2", 127]]\n' "$2" >"$tmp/$1"
}
loud loud.toml 0
loud late.toml 67200  # 70 s
"$prog" compile -q "$tmp/loud.toml" -o "$tmp/loud.bin" 2>"$tmp/err.log" || fail "compile of a loud song"
[[ -s $tmp/loud.bin && $(wc -l <"$tmp/err.log") == 1 ]] &&
  grep -q "^warning: .*loud.toml clips: [0-9]* samples at full scale in its first minute, the first at 0:00" "$tmp/err.log" ||
  fail "a clipping song: $(cat "$tmp/err.log")"
for quiet in tune.toml late.toml; do
  "$prog" compile -q "$tmp/$quiet" -o "$tmp/quiet.bin" 2>"$tmp/err.log" || fail "compile $quiet"
  [[ ! -s $tmp/err.log ]] || fail "$quiet warned: $(cat "$tmp/err.log")"
done

# Usage errors exit 2.
"$prog" compile "$tmp/tune.toml" 2>/dev/null
[[ $? == 2 ]] || fail "compile without -o is not a usage error"
"$prog" decompile -o "$tmp/song.txt" 2>/dev/null && fail "decompile to a file that is not .toml succeeded"

[[ $failures == 0 ]] && echo "song toolchain: all checks passed"
((failures == 0))
