#!/usr/bin/env bash
# The run-time packages an exported piece needs, as README.md and docs/export.md
# list them in their `apt-get install` line, are those the built player program
# needs (tools/runtime_packages.sh: its libraries and SDL's sound libraries, by
# dpkg -S). Skipped (77) where dpkg is not there to tell, and in a sanitizer build.
set -u
prog=${1:?usage: runtime_packages_test.sh PROGRAM}
root=$(cd "$(dirname "$0")/../.." && pwd)
player=$(dirname "$prog")/doziveda-player
fail=0
failed() { echo "FAIL: $*"; fail=1; }

command -v dpkg >/dev/null 2>&1 || { echo "no dpkg: skipped"; exit 77; }
[ -x "$player" ] || { echo "FAIL: no player program at $player"; exit 1; }
# A sanitizer build's player links the sanitizers' run-time libraries: it is not the
# program pieces are made of, and its packages are not the ones to list.
if readelf -d "$player" | grep -q 'NEEDED.*lib\(asan\|ubsan\)'; then
  echo "a sanitizer build's player: skipped"
  exit 77
fi

if ! built=$(bash "$root/tools/runtime_packages.sh" "$player"); then
  echo "FAIL: tools/runtime_packages.sh could not list the player's packages"
  exit 1
fi
built=$(sort <<<"$built" | tr '\n' ' ')

# The packages of the first `apt-get install` line in FILE after a line that
# matches MARK: the paragraph on exported pieces, the section on what they need.
listed() {
  awk -v mark="$2" '$0 ~ mark { found = 1 } found && /^apt-get install / { $1 = $2 = ""; print; exit }' "$1" |
    tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' '
}

for doc in "README.md:run-time libraries only" "docs/export.md:^## What it needs at run time"; do
  written=$(listed "$root/${doc%%:*}" "${doc#*:}")
  doc=${doc%%:*}
  [ -n "$written" ] || { failed "$doc: no apt-get install line for exported pieces"; continue; }
  [ "$written" = "$built" ] || failed "$doc lists: $written; the player needs: $built"
done

[ $fail -eq 0 ] && echo "runtime packages: $built"
exit $fail
