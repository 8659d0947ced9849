#!/usr/bin/env bash
# The real-time player end to end, with SDL's disk audio driver standing in for the
# sound card and no display, so it plays in the terminal:
#  - `play --seconds` ends by itself with 0; what reached the device is one second of
#    the ring's silence, then the song as the offline render gives it, frame for
#    frame over the whole capture, with SDL's callback forced to an odd frame count
#    (so that the ring's refills end anywhere);
#  - without a length, at the end of the song; with --hold, not;
#  - bad option values exit with 2; without a sound device one line says so and the
#    sound library's own messages stay hidden unless --verbose;
#  - play makes checkpoints ahead (a thread of that name); without a command it
#    plays the built-in song until a signal, and makes none;
#  - on a terminal (tmux, when present) Escape and Ctrl+C end it and the terminal's
#    settings come back.
# Uses a reference song when the shared folder is beside the checkout, otherwise
# the built-in song.
set -u
prog=${1:?usage: play_test.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)
refs="$here/../../../shared/conformance"
tmp=$(mktemp -d)
trap 'tmux kill-server -L "doziveda-play-$$" 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

song=()
title="Doziveda by Tarnwick / Velloran"
if [ -f "$refs/case-03.bin" ]; then
  song=("$refs/case-03.bin" --gm "$refs/case-03.gm")
  title="case-03.bin"  # an image without a title plays under its file name
fi

# No display, SDL's disk driver as the sound card. An array, not a function, so that a
# background run's $! is the program's own process id.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk
          SDL_DISKAUDIOFILE="$tmp/out.raw")

# --- play --seconds: the stream that reached the device -------------------------
second=176400  # bytes: 44100 frames of 16-bit stereo, the ring's length
callback=997   # frames per SDL callback: odd, so refills end off the slice grid
"${headless[@]}" DOZIVEDA_TEST_CALLBACK_FRAMES=$callback timeout 20 "$prog" play "${song[@]}" --seconds 4 \
  </dev/null >"$tmp/stdout" 2>"$tmp/stderr"
rc=$?
[ $rc -eq 0 ] || failed "play --seconds 4 exited with $rc: $(head -c 300 "$tmp/stderr")"
grep -qxF "$title" "$tmp/stdout" || failed "the title was not printed"
size=$(stat -c %s "$tmp/out.raw" 2>/dev/null || echo 0)
[ "$size" -ge $((5 * second)) ] || failed "the device got $size bytes, fewer than 5 s"
[ "$size" -le $((7 * second)) ] || failed "the device got $size bytes, more than 7 s"

# The render from time 0 in whole slices, longer than anything the device got.
"$prog" render "${song[@]}" --frames $((256 * 1200)) -q -o "$tmp/ref.raw" || failed "render failed"
cmp -s -n $second "$tmp/out.raw" /dev/zero || failed "the first second is not silence"

# The byte offset at which the song starts in a device stream: after the ring's silent
# second, or a few callbacks of FRAMES later (SDL plays silence while the device is
# opened but not started yet); from there every byte the device got, up to the
# render's length, is the render's. Empty when no offset fits.
song_start() {
  local raw=$1 ref=$2 frames=$3 k offset size refsize n
  size=$(stat -c %s "$raw")
  refsize=$(stat -c %s "$ref")
  for k in $(seq 0 32); do
    offset=$((second + k * frames * 4))
    [ "$offset" -lt "$size" ] || break
    n=$((size - offset < refsize ? size - offset : refsize))
    if cmp -s -n "$offset" "$raw" /dev/zero &&
       cmp -s -i "$offset:0" -n "$n" "$raw" "$ref"; then
      echo "$offset"
      return
    fi
  done
}
found=$(song_start "$tmp/out.raw" "$tmp/ref.raw" $callback)
[ -n "$found" ] || failed "what the device got is not, frame for frame, what the offline render gives"
if [ -n "$found" ]; then
  # Not silence: the song is there.
  tail -c +$((found + 1)) "$tmp/out.raw" | head -c $((3 * second)) >"$tmp/song.raw"
  cmp -s "$tmp/song.raw" <(head -c "$(stat -c %s "$tmp/song.raw")" /dev/zero) && failed "the device got silence only"
fi

# --- play makes checkpoints ahead, in a thread of their own ------------------------
"${headless[@]}" "$prog" play "${song[@]}" --seconds 20 </dev/null >/dev/null 2>&1 &
pid=$!
sleep 1.5
grep -qx checkpoints /proc/$pid/task/*/comm 2>/dev/null || failed "play makes no checkpoints ahead"
kill -TERM $pid
wait $pid

# --- refused before any sound: one line on stderr, exit code 1 ----------------------
head -c 3000 /dev/urandom >"$tmp/junk.bin"
: >"$tmp/empty.bin"
for args in "$tmp/junk.bin" "$tmp/empty.bin" "$tmp/missing.bin"; do
  rm -f "$tmp/out.raw"
  # shellcheck disable=SC2086
  "${headless[@]}" timeout 10 "$prog" play $args </dev/null >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 1 ] || failed "play $args: exit code $rc, expected 1"
  grep -q "^error: " "$tmp/stderr" || failed "play $args: no error line: $(head -c 200 "$tmp/stderr")"
  [ -e "$tmp/out.raw" ] && failed "play $args: the sound device was opened"
done

# --- bad option values: usage errors, exit code 2, before any sound --------------
for args in "--seconds -1" "--seconds nan" "--seconds 1e9" "--volume 17" "--gain 30" "--gain x" \
            "--gain -3 --volume 0.5" "--hold --seconds 2" "--frames 10"; do
  rm -f "$tmp/out.raw"
  # shellcheck disable=SC2086
  "${headless[@]}" timeout 10 "$prog" play $args </dev/null >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 2 ] || failed "play $args: exit code $rc, expected 2"
  [ -e "$tmp/out.raw" ] && failed "play $args: the sound device was opened"
done

# --- a song ends by itself; --hold plays on -------------------------------------
# Two plucked notes: to its last event at 1 s, then until a second of silence. The
# device gets the ring's silent second, then the song as the offline render has it.
cat >"$tmp/short.toml" <<'TOML'
[channel.0]
use = "pluck"
notes = [[0, 96, "C4", 100], [96, 96, "G4", 100]]
TOML
"$prog" render "$tmp/short.toml" -q -o "$tmp/short.raw" || failed "render of the short song"
song_bytes=$(stat -c %s "$tmp/short.raw")
rm -f "$tmp/out.raw"
start=$(date +%s%N)
"${headless[@]}" timeout 20 "$prog" play "$tmp/short.toml" </dev/null >/dev/null 2>"$tmp/stderr"
rc=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ $rc -eq 0 ] || failed "play of a short song: exit code $rc (124: it did not end by itself)"
size=$(stat -c %s "$tmp/out.raw" 2>/dev/null || echo 0)
# The song's own length after the silent second, and at most half a second more
# while the player notices the end.
[ "$size" -ge $((second + song_bytes)) ] || failed "play of a short song: $size bytes, the song needs $((second + song_bytes))"
[ "$size" -le $((second + song_bytes + second / 2)) ] || failed "play of a short song: $size bytes, more than the song"
[ "$took" -lt $(( (second + song_bytes) / 176 + 3000 )) ] || failed "play of a short song took $took ms"
cmp -s -n $second "$tmp/out.raw" /dev/zero || failed "short song: the first second is not silence"
# The whole song as the device got it is the offline render.
[ -n "$(song_start "$tmp/out.raw" "$tmp/short.raw" 1024)" ] ||
  failed "short song: what the device got is not the offline render"

rm -f "$tmp/out.raw"
"${headless[@]}" timeout 6 "$prog" play "$tmp/short.toml" --hold </dev/null >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 124 ] || failed "play --hold of a short song ended by itself (exit code $rc)"

# --- no sound device: one line says so; the sound library's own messages only with
# --verbose (ALSA asked for a device that does not exist prints its search) ---------
noisy=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=alsa AUDIODEV=doziveda-none)
"${noisy[@]}" timeout 10 "$prog" play "$tmp/short.toml" --seconds 0.2 </dev/null >/dev/null 2>"$tmp/stderr"
rc=$?
[ $rc -eq 0 ] || failed "play without a sound device: exit code $rc"
grep -qx "no sound device: playing silently; 'doziveda render -o song.wav' writes the song to a file" "$tmp/stderr" ||
  failed "without a sound device, no line saying so: $(head -c 300 "$tmp/stderr")"
grep -q "ALSA lib" "$tmp/stderr" && failed "ALSA's own messages shown without --verbose"
"${noisy[@]}" timeout 10 "$prog" play "$tmp/short.toml" --seconds 0.2 --verbose </dev/null >/dev/null 2>"$tmp/stderr"
if grep -q "^failed to init directsound coop level" "$tmp/stderr"; then
  grep -q "^  (" "$tmp/stderr" || failed "--verbose shows no details of the set-up's failures"
fi

# --- no command: the built-in song until a signal ------------------------------
rm -f "$tmp/out.raw"
"${headless[@]}" "$prog" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
pid=$!
sleep 1.5
grep -qx checkpoints /proc/$pid/task/*/comm 2>/dev/null && failed "without a command it makes checkpoints ahead"
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 143 ] || failed "SIGTERM: exit code $rc, expected 143: $(head -c 300 "$tmp/stderr")"
grep -qx "Doziveda by Tarnwick / Velloran" "$tmp/stdout" || failed "built-in song: the title was not printed"
size=$(stat -c %s "$tmp/out.raw" 2>/dev/null || echo 0)
[ "$size" -gt $second ] || failed "built-in song: the device got only $size bytes in 1.5 s"

# --- a terminal: Escape and Ctrl+C end playback, the terminal is restored ----------
if command -v tmux >/dev/null 2>&1; then
  for key in Escape C-c; do
    want=0; [ "$key" = C-c ] && want=130
    rm -f "$tmp/rc" "$tmp/stty"
    tmux -L "doziveda-play-$$" new-session -d -x 100 -y 10 \
      "env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy '$prog' play ${song[*]@Q} --seconds 20; \
       echo \$? >'$tmp/rc'; stty -a >'$tmp/stty'; sleep 30"
    # Wait for the prompt line, then press the key.
    for _ in $(seq 50); do
      tmux -L "doziveda-play-$$" capture-pane -p 2>/dev/null | grep -q "Press Escape" && break
      sleep 0.1
    done
    sleep 0.3
    tmux -L "doziveda-play-$$" send-keys "$key"
    for _ in $(seq 50); do [ -s "$tmp/stty" ] && break; sleep 0.1; done
    tmux -L "doziveda-play-$$" kill-server 2>/dev/null
    rc=$(cat "$tmp/rc" 2>/dev/null || echo none)
    [ "$rc" = "$want" ] || failed "terminal, $key: exit code $rc, expected $want"
    grep -qw -- "-icanon" "$tmp/stty" && failed "terminal, $key: left without canonical input"
    grep -qw -- "-echo" "$tmp/stty" && failed "terminal, $key: left without echo"
  done
else
  echo "tmux not present: terminal keys not checked"
fi

[ $fail -eq 0 ] && echo "play: all checks passed"
exit $fail
