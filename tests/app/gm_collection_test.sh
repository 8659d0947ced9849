#!/usr/bin/env bash
# The General MIDI collection from the command line, on Debian's TimGM6mb SoundFont
# (timgm6mb-soundfont; skipped without it):
#  - `gm-list` lists its sample names as gmSample takes them, filtered by a
#    substring or a glob, and marks those the engine cannot reach;
#  - a song made with it records it: played with the same file nothing is said,
#    with another (one byte changed in the part the engine reads) a warning names
#    both, and without any the song's GM oscillators are said to be silent;
#  - `info` says whether any oscillator plays from the collection.
# Usage: gm_collection_test.sh PROGRAM
set -u
prog=${1:?usage: gm_collection_test.sh PROGRAM}
sf2=/usr/share/sounds/sf2/TimGM6mb.sf2
if [[ ! -r $sf2 ]]; then
  echo "SKIP: $sf2 is not installed (Debian timgm6mb-soundfont)"
  exit 0
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset DOZIVEDA_GM_FILE

# --- gm-list -----------------------------------------------------------------------
"$prog" gm-list --gm "$sf2" >"$tmp/all.txt" || fail "gm-list exited with $?"
[[ $(wc -l <"$tmp/all.txt") -eq 520 ]] || fail "gm-list gave $(wc -l <"$tmp/all.txt") lines, expected 520 samples"
grep -q '^"Piano C5" .*root .*22050 Hz' "$tmp/all.txt" || fail "gm-list lacks \"Piano C5\": $(grep Piano "$tmp/all.txt")"
grep -q '^"BariC4" .*not playable: beyond the first 4 MiB' "$tmp/all.txt" ||
  fail "a sample past the first 4 MiB is not marked"
"$prog" gm-list --gm "$sf2" piano >"$tmp/piano.txt" || fail "gm-list piano"
[[ $(wc -l <"$tmp/piano.txt") -ge 9 ]] && ! grep -qv '^"Piano ' "$tmp/piano.txt" ||
  fail "gm-list piano (a case-insensitive substring): $(cat "$tmp/piano.txt")"
"$prog" gm-list --gm "$sf2" 'piano ?b*' | cut -c1-14 >"$tmp/glob.txt"
diff -q "$tmp/glob.txt" - >/dev/null <<'EOF' || fail "gm-list 'piano ?b*' (a glob): $(cat "$tmp/glob.txt")"
"Piano Gb5"   
"Piano Db4"   
"Piano Ab3"   
"Piano Db3"   
"Piano Ab2"   
"Piano Db2"   
"Piano Gb1"   
EOF
# The default collection, found as for playing.
DOZIVEDA_GM_FILE=$sf2 "$prog" gm-list piano | cmp -s - "$tmp/piano.txt" || fail "gm-list through DOZIVEDA_GM_FILE"
for args in "--gm $sf2 no-such-sample" "--gm $tmp/missing.sf2" "--gm /etc/hostname"; do
  # shellcheck disable=SC2086
  "$prog" gm-list $args >/dev/null 2>"$tmp/err"
  rc=$?
  [[ $rc -eq 1 && $(wc -l <"$tmp/err") -eq 1 ]] && grep -q '^error: ' "$tmp/err" ||
    fail "gm-list $args: exit $rc, stderr: $(cat "$tmp/err")"
done

# --- a song made with the collection -----------------------------------------------
cat >"$tmp/piano.toml" <<'EOF'
[song]
title = "Piano"
[channel.0]
enabled = true
polyphony = 2
pan = 0.5
volume = 1.0
level = 0.5
notes = [[0, 480, "C4", 100]]
[channel.0.patches.0.oscillators.0]
flags = ["enabled"]
gmSample = "Piano C5"
attack = 1.0
sustain = 1.0
level = 0.5
EOF
"$prog" compile "$tmp/piano.toml" -o "$tmp/piano.bin" --gm "$sf2" >"$tmp/compile.txt" 2>&1 ||
  fail "compile: $(cat "$tmp/compile.txt")"
grep -q "General MIDI samples from $sf2" "$tmp/compile.txt" || fail "compile does not name the collection"

# A copy with one byte of the sample data changed: the same size, another checksum.
cp "$sf2" "$tmp/other.sf2"
printf '\x55' | dd of="$tmp/other.sf2" bs=1 seek=2000000 conv=notrunc status=none

"$prog" render "$tmp/piano.bin" --gm "$sf2" --frames 4410 -q -o "$tmp/same.raw" 2>"$tmp/err" || fail "render, same"
[[ ! -s $tmp/err ]] || fail "the same collection gave: $(cat "$tmp/err")"
"$prog" render "$tmp/piano.bin" --gm "$tmp/other.sf2" --frames 4410 -q -o "$tmp/other.raw" 2>"$tmp/err" ||
  fail "render, other"
[[ $(wc -l <"$tmp/err") -eq 1 ]] && grep -q "^warning: .*piano.bin was made with another General MIDI collection" "$tmp/err" &&
  grep -qF "$tmp/other.sf2" "$tmp/err" || fail "another collection: $(cat "$tmp/err")"
DOZIVEDA_GM_FILE=$tmp/missing.sf2 "$prog" render "$tmp/piano.bin" --frames 4410 -o "$tmp/none.raw" 2>"$tmp/err"
grep -q "1 oscillator(s) play General MIDI samples, but no collection file was found" "$tmp/err" ||
  fail "no collection: $(cat "$tmp/err")"
# The player's own warning, before any sound.
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  timeout 20 "$prog" play "$tmp/piano.bin" --gm "$tmp/other.sf2" --seconds 0 </dev/null >/dev/null 2>"$tmp/err"
grep -q "was made with another General MIDI collection" "$tmp/err" || fail "play does not warn: $(cat "$tmp/err")"

# --- info --------------------------------------------------------------------------
"$prog" info "$tmp/piano.bin" --gm "$tmp/other.sf2" >"$tmp/info.txt" 2>/dev/null
grep -q "^General MIDI: 1 oscillator(s) play from the collection" "$tmp/info.txt" &&
  grep -q "made with: 5,969,788 bytes, CRC-32 0x" "$tmp/info.txt" &&
  grep -q "a different one" "$tmp/info.txt" || fail "info of the piano song: $(tail -4 "$tmp/info.txt")"
"$prog" info --json "$tmp/piano.bin" --gm "$sf2" | python3 -c '
import json, sys
gm = json.load(sys.stdin)["generalMidi"]
assert gm["usesCollection"] and gm["oscillators"] == 1 and gm["verdict"] == "same", gm
assert gm["madeWith"]["bytes"] == 5969788 and gm["madeWith"] == gm["inUse"], gm' || fail "info --json, same collection"
"$prog" info --gm "$sf2" | grep -qx "General MIDI: no oscillator plays from the collection" ||
  fail "info of the built-in song: $(\"$prog\" info | tail -1)"

[[ $failures -eq 0 ]] && echo "General MIDI collection: all checks passed"
exit $((failures > 0))
