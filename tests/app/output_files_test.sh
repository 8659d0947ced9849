#!/usr/bin/env bash
# Where the commands' outputs go, by what the path names, for each way of writing
# (render streaming raw frames, render holding WAV until the end, compile and export
# through their set of output files): a FIFO is written for its reader and stays a
# FIFO; a symbolic link stays a link and its target is written; /dev/stdout into a
# pipe reaches the pipe; a character device (made with mknod, as root only) stays a
# device; an existing file keeps its mode (and, as root, its owner); a directory is
# refused with one error line. Every output holds the bytes a new file gets.
set -u
prog=${1:?usage: output_files_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

printf '[channel.0]\nuse = "bass"\nnotes = [[0, 96, 40], [96, 96, 43]]\n' >"$tmp/song.toml"
# name|command line, OUT standing for the output path
writers='render-raw|render --frames 3000 -q --type raw -o OUT
render-wav|render --frames 3000 -q --type wav -o OUT
compile|compile SONG -q -o OUT
export|export -o OUT'
write() {  # writer-command output-path
  local line=${1//SONG/$tmp/song.toml}
  # shellcheck disable=SC2086
  "$prog" ${line//OUT/$2}
}
root=0; [ "$(id -u)" -eq 0 ] && root=1
[ $root -eq 1 ] || echo "skipped: a character device made with mknod and kept owners need root"

while IFS='|' read -r name command; do
  ref="$tmp/ref.$name"
  write "$command" "$ref" >/dev/null 2>"$tmp/err.txt" || { failed "$name: $(head -c 200 "$tmp/err.txt")"; continue; }
  [ -s "$ref" ] || { failed "$name wrote nothing"; continue; }

  # A FIFO with a reader.
  mkfifo "$tmp/fifo"
  cat "$tmp/fifo" >"$tmp/got" &
  reader=$!
  write "$command" "$tmp/fifo" >/dev/null 2>"$tmp/err.txt" ||
    failed "$name to a FIFO: $(head -c 200 "$tmp/err.txt")"
  wait $reader
  [ -p "$tmp/fifo" ] || failed "$name replaced the FIFO"
  cmp -s "$ref" "$tmp/got" || failed "$name: the FIFO's reader got other bytes"
  rm -f "$tmp/fifo" "$tmp/got"

  # A link to an existing file, and one to a file not there yet.
  printf 'old' >"$tmp/target"
  ln -s target "$tmp/link"
  write "$command" "$tmp/link" >/dev/null 2>"$tmp/err.txt" || failed "$name to a link: $(head -c 200 "$tmp/err.txt")"
  [ -L "$tmp/link" ] || failed "$name replaced the link"
  cmp -s "$ref" "$tmp/target" || failed "$name did not write the link's target"
  rm -f "$tmp/target"
  write "$command" "$tmp/link" >/dev/null 2>"$tmp/err.txt" || failed "$name to a dangling link"
  [ -L "$tmp/link" ] && cmp -s "$ref" "$tmp/target" || failed "$name did not create the dangling link's target"
  rm -f "$tmp/link" "$tmp/target"

  # /dev/stdout into a pipe (export reports on standard output, so not export).
  if [ "$name" != export ]; then
    write "$command" /dev/stdout 2>"$tmp/err.txt" | cat >"$tmp/got"
    [ "${PIPESTATUS[0]}" -eq 0 ] || failed "$name to /dev/stdout: $(head -c 200 "$tmp/err.txt")"
    cmp -s "$ref" "$tmp/got" || failed "$name: /dev/stdout into a pipe got other bytes"
  fi

  # A character device (the null device's numbers, in the temporary folder).
  if [ $root -eq 1 ]; then
    mknod "$tmp/null" c 1 3
    write "$command" "$tmp/null" >/dev/null 2>"$tmp/err.txt" || failed "$name to a device: $(head -c 200 "$tmp/err.txt")"
    [ -c "$tmp/null" ] || failed "$name replaced the character device"
    rm -f "$tmp/null"
  fi

  # An existing private file stays private (a program may be run by its owner),
  # and keeps its owner when root writes it.
  printf 'old' >"$tmp/private"
  chmod 600 "$tmp/private"
  [ $root -eq 1 ] && chown 65534:65534 "$tmp/private"
  write "$command" "$tmp/private" >/dev/null 2>"$tmp/err.txt" || failed "$name over a 0600 file: $(head -c 200 "$tmp/err.txt")"
  want=600; [ "$name" = export ] && want=700
  [ "$(stat -c %a "$tmp/private")" = $want ] || failed "$name: a 0600 file became $(stat -c %a "$tmp/private"), not $want"
  cmp -s "$ref" "$tmp/private" || failed "$name: the replaced file holds other bytes"
  if [ $root -eq 1 ]; then
    [ "$(stat -c %u:%g "$tmp/private")" = 65534:65534 ] || failed "$name: root took over the file's owner"
  fi
  rm -f "$tmp/private"

  # A directory: one error line, exit 1, the directory as it was.
  mkdir "$tmp/folder"
  write "$command" "$tmp/folder" >/dev/null 2>"$tmp/err.txt"
  code=$?
  [ $code -eq 1 ] && [ "$(wc -l <"$tmp/err.txt")" -eq 1 ] && grep -q "^error: .*is a directory" "$tmp/err.txt" ||
    failed "$name to a directory: exit $code, $(head -c 200 "$tmp/err.txt")"
  [ -d "$tmp/folder" ] && [ -z "$(ls -A "$tmp/folder")" ] || failed "$name touched the directory"
  rmdir "$tmp/folder"
done <<<"$writers"

ls "$tmp" | grep -q '\.part' && failed "a temporary file was left behind: $(ls "$tmp")"

# A reader that stops early (with a pipe buffer of one page, shorter than the MIDI
# file, set before the program opens the FIFO): the write fails, and the set's
# temporary files are removed all the same.
mkfifo "$tmp/early.mid"
python3 -c '
import fcntl, os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)
open(sys.argv[2], "w").close()
select.select([fd], [], [])
os.read(fd, 10)
' "$tmp/early.mid" "$tmp/reader-ready" &
for _ in $(seq 100); do [ -e "$tmp/reader-ready" ] && break; sleep 0.1; done
rm -f "$tmp/reader-ready"
"$prog" decompile -q -o "$tmp/early.toml" --midi "$tmp/early.mid" 2>"$tmp/err.txt"
code=$?
wait
[ $code -eq 1 ] && grep -q "^error: cannot write .*Broken pipe" "$tmp/err.txt" ||
  failed "a reader gone: exit $code, $(head -c 200 "$tmp/err.txt")"
ls "$tmp" | grep -q '\.part\|early\.toml\|early-sample' && failed "files left by a failed set: $(ls "$tmp")"

[ $fail -eq 0 ] && echo "output files: all checks passed"
exit $fail
