#!/usr/bin/env bash
# The command line's own faults: a SONG that is no song (a directory, a missing
# file, text named .mid, an empty file, a song image to compile) gets a message of
# its own, one line and exit code 1, from each command that reads it, and nothing is
# written.
set -u
prog=${1:?usage: command_line_test.sh PROGRAM}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

mkdir "$tmp/folder.mid"
printf '[channel.0]\nuse = "bass"\nnotes = [[0, 96, 40]]\n' >"$tmp/text.mid"
: >"$tmp/empty.mid"
: >"$tmp/empty.toml"
# A MIDI file whose channel changes program mid-song: its arrangement notes so.
mthd() { printf 'MThd\0\0\0\6\0\0\0\1\0\140'; }
{ mthd; printf 'MTrk\0\0\0\32\0\300\0\0\220\74\144\140\200\74\0\0\300\50\0\220\100\144\140\200\100\0\0\377\57\0'; } \
  >"$tmp/two-programs.mid"

# command|song|what the message says
while IFS='|' read -r command song says; do
  [ -n "$command" ] || continue
  case $command in
    render) args=(-q --frames 100 -o "$tmp/out.raw") ;; compile) args=(-q -o "$tmp/out.bin") ;;
    arrange) args=(-q -o "$tmp/out.toml") ;; *) args=() ;;
  esac
  "$prog" "$command" "$tmp/$song" "${args[@]}" >/dev/null 2>"$tmp/err.txt"
  code=$?
  if [ $code -ne 1 ] || [ "$(wc -l <"$tmp/err.txt")" -ne 1 ] || ! grep -q "^error: .*$says" "$tmp/err.txt"; then
    failed "$command $song: exit $code, expected 1 and 'error: ...$says': $(head -c 300 "$tmp/err.txt")"
  fi
  ls "$tmp"/out.* >/dev/null 2>&1 && failed "$command $song wrote an output"
done <<'EOF'
render|folder.mid|is a directory
info|folder.mid|is a directory
compile|folder.mid|is a directory
arrange|folder.mid|is a directory
render|nothere.bin|cannot open song file .*No such file
compile|nothere.toml|cannot open song file .*No such file
arrange|nothere.mid|cannot open song file .*No such file
render|text.mid|not a Standard MIDI File
compile|text.mid|not a Standard MIDI File
arrange|text.mid|not a Standard MIDI File
info|text.mid|not a Standard MIDI File
compile|empty.mid|is empty
render|empty.mid|is empty
arrange|empty.mid|is empty
compile|empty.toml|is empty
EOF
"$prog" compile "$tmp/two-programs.mid" -q -o "$tmp/image.bin" 2>"$tmp/err.txt" || failed "compile a MIDI file"
cp "$tmp/image.bin" "$tmp/image.mid"
"$prog" compile "$tmp/image.mid" -q -o "$tmp/again.bin" 2>"$tmp/err.txt"
grep -q "^error: .*a song image already" "$tmp/err.txt" || failed "compile a song image: $(head -c 300 "$tmp/err.txt")"

[ $fail -eq 0 ] && echo "command line: all checks passed"
exit $fail
