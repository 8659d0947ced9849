#!/usr/bin/env bash
# The real-time player end to end, with SDL's disk audio driver standing in for the
# sound card and no display, so it plays in the terminal:
#  - `play --seconds` ends by itself with 0; what reached the device is one second of
#    the ring's silence, then the song as the offline render gives it;
#  - without a command it plays the built-in song until a signal;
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
"${headless[@]}" timeout 15 "$prog" play "${song[@]}" --seconds 2 </dev/null >"$tmp/stdout" 2>"$tmp/stderr"
rc=$?
[ $rc -eq 0 ] || failed "play --seconds 2 exited with $rc: $(head -c 300 "$tmp/stderr")"
grep -qxF "$title" "$tmp/stdout" || failed "the title was not printed"
size=$(stat -c %s "$tmp/out.raw" 2>/dev/null || echo 0)
[ "$size" -ge $((3 * second)) ] || failed "the device got $size bytes, fewer than 3 s"
[ "$size" -le $((5 * second)) ] || failed "the device got $size bytes, more than 5 s"

"$prog" render "${song[@]}" --frames 44100 -o "$tmp/ref.raw" 2>/dev/null || failed "render failed"
cmp -s -n $second "$tmp/out.raw" /dev/zero || failed "the first second is not silence"
# SDL plays silence while the device is opened but not started yet, a few of its
# 4096-byte buffers, so the song starts at the end of the ring's silent second or a
# few buffers after it. Only the song's first second is compared: once the ring has
# wrapped, a refill is cut at its end, and so are its slices.
found=""
for k in $(seq 0 16); do
  offset=$((second + k * 4096))
  if cmp -s -n "$offset" "$tmp/out.raw" /dev/zero && cmp -s -i "$offset:0" -n $second "$tmp/out.raw" "$tmp/ref.raw"; then
    found=$offset; break
  fi
done
[ -n "$found" ] || failed "the song's first second is not what the offline render gives"
if [ ${#song[@]} -gt 0 ] && [ -n "$found" ]; then
  # The reference song plays on after its first second.
  tail -c +$((found + second + 1)) "$tmp/out.raw" | head -c $second >"$tmp/after.raw"
  cmp -s "$tmp/after.raw" <(head -c "$(stat -c %s "$tmp/after.raw")" /dev/zero) && failed "silence after the first second"
fi

# --- refused before any sound: one line on stderr, exit code 1 ----------------------
head -c 3000 /dev/urandom >"$tmp/junk.bin"
: >"$tmp/empty.bin"
for args in "$tmp/junk.bin" "$tmp/empty.bin" "$tmp/missing.bin" "--seconds -1"; do
  rm -f "$tmp/out.raw"
  # shellcheck disable=SC2086
  "${headless[@]}" timeout 10 "$prog" play $args </dev/null >/dev/null 2>"$tmp/stderr"
  rc=$?
  [ $rc -eq 1 ] || failed "play $args: exit code $rc, expected 1"
  grep -q "^error: " "$tmp/stderr" || failed "play $args: no error line: $(head -c 200 "$tmp/stderr")"
  [ -e "$tmp/out.raw" ] && failed "play $args: the sound device was opened"
done

# --- no command: the built-in song until a signal ------------------------------
rm -f "$tmp/out.raw"
"${headless[@]}" "$prog" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
pid=$!
sleep 1.5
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
