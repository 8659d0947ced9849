#!/usr/bin/env bash
# `doziveda export` end to end, with SDL's disk audio driver standing in for the sound
# card and no display, so the programs play in the terminal:
#  - the exported programs (the built-in song; a song text) start like `doziveda` with
#    no command: their title, then one second of the ring's silence, then the song as
#    the offline render gives it, for all the seconds captured (SDL's callback forced
#    to an odd frame count), the same sound as the program's own;
#  - they are copies of the player program, which needs none of the full program's
#    toolchain and server libraries; export finds the player beside doziveda and in
#    the installed layout, and says where it looked when it finds none;
#  - they make no checkpoints ahead (no thread of that name);
#  - they play on after the song's end until stopped, and without a sound device
#    say so without pointing to a command they do not have;
#  - they take no arguments but --help and --version, and name the others in order;
#  - a damaged copy (cut short, a changed byte) fails with one error line before any
#    sound;
#  - a song playing General MIDI collection samples is exported with a warning, and
#    refused with --strict.
set -u
prog=${1:?usage: export_test.sh PROGRAM}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }
umask 022

second=176400  # bytes: 44100 frames of 16-bit stereo, the ring's length
callback=1001  # frames per SDL callback: odd, so the ring's refills end off the slice grid
reference_frames=$((256 * 1024))  # whole slices, more than a capture holds

# Runs PROGRAM with no arguments, headless, for 4 s, then stops it with SIGTERM;
# what reached the device goes to $tmp/NAME.raw, stdout to $tmp/NAME.stdout.
capture() {
  local name=$1 program=$2
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk \
    DOZIVEDA_TEST_CALLBACK_FRAMES=$callback SDL_DISKAUDIOFILE="$tmp/$name.raw" "$program" </dev/null >"$tmp/$name.stdout" 2>"$tmp/$name.stderr" &
  local pid=$!
  sleep 4
  # A piece is listened to, not composed: no thread makes checkpoints ahead.
  grep -qx checkpoints /proc/$pid/task/*/comm 2>/dev/null && failed "$name: it makes checkpoints ahead"
  kill -TERM $pid
  wait $pid
  local rc=$?
  [ $rc -eq 143 ] || failed "$name: exit code $rc after SIGTERM, expected 143: $(head -c 300 "$tmp/$name.stderr")"
}

# The byte offset at which the song starts in a device stream: after the ring's silent
# second, or a few callbacks later (see play_test.sh); empty unless everything the
# device got from there on is the reference render (and more than a second of it).
song_start() {
  local raw=$1 ref=$2 k offset size
  size=$(stat -c %s "$raw")
  for k in $(seq 0 16); do
    offset=$((second + k * callback * 4))
    [ $((size - offset)) -gt $second ] || break
    if cmp -s -n "$offset" "$raw" /dev/zero && cmp -s -i "$offset:0" -n $((size - offset)) "$raw" "$ref"; then
      echo "$offset"
      return
    fi
  done
}

# --- the built-in song: the exported program sounds as the program does --------------
"$prog" export -o "$tmp/piece" >"$tmp/export.stdout" 2>"$tmp/export.stderr" ||
  failed "export of the built-in song: $(head -c 300 "$tmp/export.stderr")"
[ -s "$tmp/export.stderr" ] && failed "export of the built-in song printed: $(head -c 300 "$tmp/export.stderr")"
[ "$(stat -c %a "$tmp/piece" 2>/dev/null)" = 755 ] || failed "the exported program's mode is not 755"
ls "$tmp" | grep -q part && failed "a temporary file was left beside the output"

"$prog" render --frames $reference_frames -o "$tmp/builtin-ref.raw" 2>/dev/null || failed "render of the built-in song"
capture program "$prog"
capture piece "$tmp/piece"
grep -qx "Doziveda by Tarnwick / Velloran" "$tmp/piece.stdout" || failed "the exported built-in song's title"
for name in program piece; do
  [ -n "$(song_start "$tmp/$name.raw" "$tmp/builtin-ref.raw")" ] ||
    failed "$name: what the device got is not the offline render"
done

# --- a song text: compiled at export time, titled after its file ----------------------
cat >"$tmp/Night Ferry.toml" <<'EOF'
[song]
bpm = 120
[channel.0]
use = "pluck"
[[channel.0.sequence]]
step = 48
notes = "C4 E4 G4 C5 G4 E4 C4 ."
EOF
"$prog" export "$tmp/Night Ferry.toml" -o "$tmp/ferry" >/dev/null 2>"$tmp/export.stderr" ||
  failed "export of a song text: $(head -c 300 "$tmp/export.stderr")"
grep -q "General MIDI" "$tmp/export.stderr" && failed "a song without General MIDI samples got a warning"
"$prog" render "$tmp/Night Ferry.toml" --frames $reference_frames -o "$tmp/ferry-ref.raw" 2>/dev/null ||
  failed "render of the text"
# Remove the text: the exported program must not need it.
rm "$tmp/Night Ferry.toml"
capture ferry "$tmp/ferry"
grep -qx "Night Ferry" "$tmp/ferry.stdout" || failed "the song text's title: $(head -c 100 "$tmp/ferry.stdout")"
[ -n "$(song_start "$tmp/ferry.raw" "$tmp/ferry-ref.raw")" ] ||
  failed "ferry: what the device got is not the offline render"
cmp -s -n $second "$tmp/ferry-ref.raw" "$tmp/builtin-ref.raw" && failed "the song text sounds as the built-in song"

# --- arguments of an exported program --------------------------------------------------
"$tmp/ferry" --version | grep -q "Night Ferry" || failed "--version does not name the song"
"$tmp/ferry" --help >"$tmp/help" 2>&1
grep -q "Escape" "$tmp/help" || failed "--help does not say how to stop"
grep -q "no commands" "$tmp/help" || failed "--help does not say that the piece has no commands"
for args in "play" "render -o x.wav" "--seconds 2" "export -o copy --strict"; do
  # shellcheck disable=SC2086
  timeout 10 "$tmp/ferry" $args </dev/null >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 2 ] || failed "exported program with '$args': exit code $rc, expected 2"
  grep -qxF "error: The following arguments were not expected: $args" "$tmp/stderr" ||
    failed "exported program with '$args': $(head -c 300 "$tmp/stderr")"
done

# --- the player program: no toolchain, no server; a plain player carries no song ------
player="$(dirname "$prog")/doziveda-player"
cmp -s -n "$(stat -c %s "$player")" "$player" "$tmp/piece" || failed "the piece is not a copy of $player"
needs=$(readelf -d "$tmp/piece" | grep NEEDED)
echo "$needs" | grep -q "libSDL2" || failed "readelf shows no libraries of the piece: $needs"
# Nor any library that needs them.
extra=$(ldd "$tmp/piece" | grep -Ei "httplib|libssl|libcrypto|tomlplusplus|not found")
[ -z "$extra" ] || failed "the piece needs the full program's libraries: $extra"
timeout 10 "$player" </dev/null >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 1 ] && grep -q "^error: .*carries no song" "$tmp/stderr" ||
  failed "the plain player: exit code $rc: $(head -c 300 "$tmp/stderr")"

# --- a piece plays on after the song's end, until stopped ----------------------------
cat >"$tmp/ping.toml" <<'EOF'
[song]
bpm = 240
[channel.0]
use = "pluck"
[[channel.0.sequence]]
step = 48
notes = "C5"
EOF
"$prog" export "$tmp/ping.toml" -o "$tmp/ping" >/dev/null 2>&1 || failed "export of a short song"
"$prog" render "$tmp/ping.toml" -o "$tmp/ping-ref.raw" 2>/dev/null || failed "render of the short song"
song_bytes=$(stat -c %s "$tmp/ping-ref.raw")
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/ping.raw" \
  "$tmp/ping" </dev/null >/dev/null 2>"$tmp/stderr" &
pid=$!
# The ring's silent second, the whole song, and 1.5 s more.
sleep "$(awk -v b="$song_bytes" -v s=$second 'BEGIN { print 2.5 + b / s }')"
if kill -0 $pid 2>/dev/null; then
  played=$(stat -c %s "$tmp/ping.raw" 2>/dev/null || echo 0)
  [ "$played" -gt $((second + song_bytes)) ] || failed "the short song: only $played bytes reached the device"
  kill -TERM $pid
  wait $pid
  rc=$?
  [ $rc -eq 143 ] || failed "the short song: exit code $rc after SIGTERM, expected 143"
else
  wait $pid
  failed "the piece ended by itself at the song's end (exit code $?)"
fi

# --- no sound device: the set-up's messages, then one line that names no command ------
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=alsa AUDIODEV=doziveda-none \
  "$tmp/ping" </dev/null >/dev/null 2>"$tmp/stderr" &
pid=$!
sleep 1.5
kill -TERM $pid
wait $pid
grep -qx "no sound device: playing silently" "$tmp/stderr" ||
  failed "without a sound device, no line saying so: $(head -c 300 "$tmp/stderr")"
grep -q "doziveda" "$tmp/stderr" && failed "without a sound device, the piece names doziveda: $(head -c 300 "$tmp/stderr")"

# --- where export finds the player ---------------------------------------------------
mkdir "$tmp/alone"
cp "$prog" "$tmp/alone/doziveda"
"$tmp/alone/doziveda" export -o "$tmp/alone/piece" >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 1 ] || failed "export without a player beside the program: exit code $rc, expected 1"
grep -qF "$tmp/alone/doziveda-player" "$tmp/stderr" && grep -qF "$tmp/libexec/doziveda/doziveda-player" "$tmp/stderr" ||
  failed "export without a player does not say where it looked: $(head -c 300 "$tmp/stderr")"
[ -e "$tmp/alone/piece" ] && failed "export without a player wrote a file"
# The installed layout, as `cmake --install` makes it.
build=$(dirname "$prog")
if [ -f "$build/cmake_install.cmake" ] && command -v cmake >/dev/null 2>&1; then
  cmake --install "$build" --prefix "$tmp/installed" >/dev/null || failed "cmake --install"
  "$tmp/installed/bin/doziveda" export -o "$tmp/installed-piece" >/dev/null 2>"$tmp/stderr" ||
    failed "export from the installed program: $(head -c 300 "$tmp/stderr")"
  cmp -s "$tmp/installed-piece" "$tmp/piece" || failed "the installed program exports another piece"
fi

# --- a damaged exported program: one error line, exit code 1, no sound -----------------
size=$(stat -c %s "$tmp/ferry")
middle=$((size - 200))  # inside the song image
for damage in "cut 1" "cut 100" "flip $middle" "flip $((size - 8))"; do
  set -- $damage
  if [ "$1" = cut ]; then
    head -c $((size - $2)) "$tmp/ferry" >"$tmp/damaged"
  else
    cp "$tmp/ferry" "$tmp/damaged"
    byte=$(od -An -tu1 -j "$2" -N1 "$tmp/damaged" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$tmp/damaged" bs=1 seek="$2" conv=notrunc 2>/dev/null
  fi
  chmod 755 "$tmp/damaged"
  rm -f "$tmp/damaged.raw"
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/damaged.raw" \
    timeout 10 "$tmp/damaged" </dev/null >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 1 ] || failed "$damage: exit code $rc, expected 1"
  [ "$(wc -l <"$tmp/stderr")" -eq 1 ] && grep -q "^error: .*damaged" "$tmp/stderr" ||
    failed "$damage: not one error line: $(head -c 300 "$tmp/stderr")"
  [ -e "$tmp/damaged.raw" ] && failed "$damage: the sound device was opened"
done

# --- General MIDI collection samples: a warning, or refused with --strict -------------
cat >"$tmp/gm.toml" <<'EOF'
[channel.0]
enabled = true
polyphony = 2
[channel.0.patches.0.oscillators.0]
flags = ["enabled"]
waveform = "gm"
gmSampleOffset = 1024
gmSampleLength = 4096
[[channel.0.sequence]]
step = 48
notes = "C4"
EOF
"$prog" export "$tmp/gm.toml" -o "$tmp/gm" >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 0 ] || failed "export of a General MIDI song: exit code $rc: $(head -c 300 "$tmp/stderr")"
grep -q "^warning: .*General MIDI collection.*may sound different" "$tmp/stderr" ||
  failed "no warning for General MIDI samples: $(head -c 300 "$tmp/stderr")"
"$prog" export "$tmp/gm.toml" -o "$tmp/gm-strict" --strict >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 1 ] || failed "--strict with General MIDI samples: exit code $rc, expected 1"
grep -q "^error: .*General MIDI" "$tmp/stderr" || failed "--strict: no error line: $(head -c 300 "$tmp/stderr")"
[ -e "$tmp/gm-strict" ] && failed "--strict wrote the program all the same"

# --- a web page: PIECE.html carries the song and the engine --------------------------
# (tests/web/browser opens such pages in a browser and compares their samples.)
if [ -f "$(dirname "$prog")/web/doziveda_engine.wasm" ]; then
  "$prog" export -o "$tmp/piece.html" >/dev/null 2>"$tmp/stderr" || failed "export to .html: $(head -c 300 "$tmp/stderr")"
  grep -q "<title>Doziveda by Tarnwick / Velloran</title>" "$tmp/piece.html" ||
    failed "the page does not carry the song's title"
  grep -q 'id="dz-song"' "$tmp/piece.html" && grep -q 'id="dz-wasm"' "$tmp/piece.html" ||
    failed "the page does not carry the song and the engine"
  [ -x "$tmp/piece.html" ] && failed "the page was written as a program"
  # --editor: a song text carried with the editor (the page itself: tests/web/browser).
  "$prog" export "$tmp/ping.toml" -o "$tmp/ping.html" --editor >/dev/null 2>"$tmp/stderr" ||
    failed "export with the editor: $(head -c 300 "$tmp/stderr")"
  grep -q 'id="dz-text" data-name="ping"' "$tmp/ping.html" && grep -q 'id="dz-toolchain"' "$tmp/ping.html" ||
    failed "the page does not carry the text and the toolchain"
  # A text that names a file beside it: its edits cannot compile in the page.
  "$prog" render "$tmp/ping.toml" -o "$tmp/ping.wav" 2>/dev/null || failed "render of the short song to WAV"
  { cat "$tmp/ping.toml"; printf '[[samples]]\nname = "ping"\n  file = "ping.wav"\n'; } >"$tmp/sampled.toml"
  "$prog" export "$tmp/sampled.toml" -o "$tmp/sampled.html" --editor >/dev/null 2>"$tmp/stderr" ||
    failed "export with the editor of a text with a sample: $(head -c 300 "$tmp/stderr")"
  grep -q "^warning: the text names sample, record or MIDI files, which the page cannot read" "$tmp/stderr" ||
    failed "no warning for a text that names files: $(head -c 300 "$tmp/stderr")"
fi

# --editor needs a song text and a page: each refusal writes nothing.
"$prog" compile "$tmp/ping.toml" -o "$tmp/ping.bin" 2>/dev/null || failed "compile of the short song"
while IFS='|' read -r what song output; do
  # shellcheck disable=SC2086  # an empty song is no argument
  "$prog" export $song -o "$tmp/$output" --editor >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 1 ] && grep -q "^error: --editor " "$tmp/stderr" ||
    failed "--editor with $what: exit code $rc: $(head -c 300 "$tmp/stderr")"
  [ -e "$tmp/$output" ] && failed "--editor with $what wrote a file"
done <<CASES
the built-in song||builtin.html
a song image|$tmp/ping.bin|image.html
a program as output|$tmp/ping.toml|ping-program
CASES

# --- export failures: nothing written -------------------------------------------------
"$prog" export "$tmp/missing.bin" -o "$tmp/missing" >/dev/null 2>"$tmp/stderr"
[ $? -eq 1 ] || failed "export of a missing song did not exit with 1"
[ -e "$tmp/missing" ] && failed "export of a missing song wrote a file"
"$prog" export -o "$tmp/no/such/folder/piece" >/dev/null 2>"$tmp/stderr"
[ $? -eq 1 ] && grep -q "^error: " "$tmp/stderr" || failed "export into a missing folder: $(head -c 300 "$tmp/stderr")"
"$prog" export >/dev/null 2>&1
[ $? -eq 2 ] || failed "export without -o is not a usage error"

[ $fail -eq 0 ] && echo "export: all checks passed"
exit $fail
