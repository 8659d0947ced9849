#!/usr/bin/env bash
# Songs by their own names: a title and author written in a song text reach the
# image, `info` (text and JSON), `decompile`, and the line the player prints (the
# window's title without a display): "TITLE by AUTHOR", the title alone, or the
# file's name. An image whose name bytes are hostile plays under its file name.
# Usage: song_names_test.sh PROGRAM
set -u
prog=${1:?usage: song_names_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

song() {  # song FILE [SONG-TABLE-LINES...]
  local file=$1; shift
  { echo "[song]"; printf '%s\n' "$@"
    printf '[channel.0]\nuse = "pluck"\nnotes = [[0, 96, "C4", 100]]\n'; } >"$tmp/$file"
}
song both.toml 'title = "Nöël für Zwei"' 'author = "A. \"Quote\" Writer"'
song title.toml 'title = "Only a Title"'
song neither.toml 'bpm = 120'

"$prog" compile -q "$tmp/both.toml" -o "$tmp/both.bin" || fail "compile both.toml"
"$prog" compile -q "$tmp/neither.toml" -o "$tmp/neither.bin" || fail "compile neither.toml"

# info, text and JSON.
"$prog" info "$tmp/both.bin" >"$tmp/info.txt" || fail "info"
grep -qx 'title: Nöël für Zwei' "$tmp/info.txt" || fail "info does not show the title: $(head -3 "$tmp/info.txt")"
grep -qx 'author: A. "Quote" Writer' "$tmp/info.txt" || fail "info does not show the author"
"$prog" info --json "$tmp/both.bin" >"$tmp/info.json" || fail "info --json"
python3 - "$tmp/info.json" <<'EOF' || fail "info --json: title and author"
import json, sys
info = json.load(open(sys.argv[1]))
assert info["title"] == "Nöël für Zwei", info["title"]
assert info["author"] == 'A. "Quote" Writer', info["author"]
EOF
"$prog" info --json "$tmp/neither.bin" | python3 -c '
import json, sys
info = json.load(sys.stdin)
assert info["title"] is None and info["author"] is None, info' || fail "info --json of a song without names"

# decompile gives them back, and they survive another compile.
"$prog" decompile -q "$tmp/both.bin" -o "$tmp/again.toml" || fail "decompile"
"$prog" compile -q "$tmp/again.toml" -o "$tmp/again.bin" || fail "compile of the decompiled text"
"$prog" info "$tmp/again.bin" | grep -qx 'author: A. "Quote" Writer' || fail "the author did not survive decompiling"

# The player's name line (no display: the terminal prints it first).
headless=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy)
name_line() { "${headless[@]}" timeout 20 "$prog" play "$1" --seconds 0 </dev/null 2>/dev/null | head -1; }
# A hostile stream 0: the magic, then a title holding an escape sequence.
python3 - "$tmp/neither.bin" "$tmp/hostile.bin" <<'EOF'
import struct, sys
image = open(sys.argv[1], "rb").read()
lengths = list(struct.unpack("<71I", image[:284]))
assert lengths[0] == 0
title = b"\x1b]0;owned\x07"
stream = b"DZMD" + bytes([1]) + struct.pack("<H", len(title)) + title + bytes([2, 0xFF, 0xFF])
lengths[0] = len(stream)
open(sys.argv[2], "wb").write(struct.pack("<71I", *lengths) + stream + image[284:])
EOF
while IFS='|' read -r file want; do
  got=$(name_line "$tmp/$file")
  [[ $got == "$want" ]] || fail "play $file: name line '$got', expected '$want'"
done <<EOF
both.toml|Nöël für Zwei by A. "Quote" Writer
title.toml|Only a Title
neither.bin|neither.bin
hostile.bin|hostile.bin
EOF
[[ $(name_line "") == "Doziveda by Tarnwick / Velloran" ]] || fail "the built-in song's name line changed"

[[ $failures -eq 0 ]] && echo "song names: all checks passed"
exit $((failures > 0))
