#!/usr/bin/env bash
# The command line's own faults: a SONG that is no song (a directory, a missing
# file, text named .mid, an empty file) gets a message of its own, one line and exit
# code 1, from each command that reads it, and nothing is written; usage errors say
# "error:" too; an option given twice is named as such; -q keeps the notes on a MIDI
# file's arrangement off stderr.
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

# -q: no notes. Without it the notes show, so the fixture does make one.
"$prog" render "$tmp/two-programs.mid" --seconds 1 -o "$tmp/notes.raw" 2>"$tmp/err.txt"
grep -q "^note: .*changes program" "$tmp/err.txt" || failed "no note on the arrangement: $(head -c 300 "$tmp/err.txt")"
for command in render compile arrange; do
  case $command in
    render) args=(--seconds 1 -o "$tmp/quiet.raw") ;; compile) args=(-o "$tmp/quiet.bin") ;;
    arrange) args=(-o "$tmp/quiet.toml") ;;
  esac
  "$prog" "$command" "$tmp/two-programs.mid" -q "${args[@]}" >"$tmp/out.txt" 2>"$tmp/err.txt" || failed "$command -q"
  grep -q "note:" "$tmp/out.txt" "$tmp/err.txt" && failed "$command -q still prints notes: $(grep -h note: "$tmp"/*.txt)"
done

# Usage errors: "error: " first, exit 2; an option of one value given twice is
# named as such, not in the parser's words.
while IFS='|' read -r says args; do
  [ -n "$says" ] || continue
  # shellcheck disable=SC2086
  timeout 20 "$prog" $args >/dev/null 2>"$tmp/err.txt"
  code=$?
  [ $code -eq 2 ] && head -1 "$tmp/err.txt" | grep -q "^error: $says" ||
    failed "$args: exit $code, expected 2 and 'error: $says': $(head -c 300 "$tmp/err.txt")"
  grep -qi "required but received" "$tmp/err.txt" && failed "$args: the parser's own words: $(head -1 "$tmp/err.txt")"
done <<EOF
--seconds given more than once|render --seconds 1 --seconds 2 -o $tmp/twice.raw
--seconds given more than once|play --seconds 1 --seconds 2
--output given more than once|compile $tmp/text.mid -o $tmp/a.bin -o $tmp/b.bin
--seconds: |render --seconds -1 -o $tmp/twice.raw
The following argument was not expected: frobnicate|frobnicate
The following arguments were not expected: aa bb cc$|aa bb cc
The following arguments were not expected: x1 x2$|render $tmp/text.mid x1 x2 -o $tmp/twice.raw
--output -: standard output needs --type|render -o -
EOF
ls "$tmp" | grep -q twice && failed "a usage error wrote an output"

[ $fail -eq 0 ] && echo "command line: all checks passed"
exit $fail
