#!/usr/bin/env bash
# Every #include in src/, web/, plugin/ and fuzz/ points down the layers
# (tools/check_layering.py states them). The checker is shown to refuse upward and
# sideways uses on a small tree first, so that a checker that sees nothing cannot pass.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
checker="$root/tools/check_layering.py"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0

# Each case: the including file, the header it names, and whether that is allowed.
cases=(
  "src/core/voice/osc.cpp      engine/synth.h   no"
  "src/core/engine/synth.cpp   voice/osc.h      yes"
  "src/core/render/seeker.cpp  foundation/b.h   yes"
  "src/core/song/player.cpp    render/seeker.h  no"
  "src/core/render/seeker.cpp  codec/file.h     no"
  "src/authoring/import.cpp    codec/file.h     yes"
  "src/authoring/import.cpp    audio/device.h   no"
  "src/audio/device.cpp        authoring/text.h no"
  "src/loading/source.cpp      authoring/text.h yes"
  "src/app/main.cpp            loading/source.h yes"
  "web/web_song.cpp            app/cli.h        no"
  "web/web_song.cpp            loading/source.h yes"
  "plugin/instrument.cpp       audio/device.h   no"
  "src/loading/source.cpp      app/cli.h        no"
)
for entry in "${cases[@]}"; do
  read -r file header allowed <<<"$entry"
  tree="$tmp/tree"; rm -rf "$tree"
  case "$header" in
    app/*|audio/*|authoring/*|codec/*|loading/*) target="$tree/src/$header" ;;
    *) target="$tree/src/core/$header" ;;
  esac
  mkdir -p "$(dirname "$tree/$file")" "$(dirname "$target")"
  : >"$target"
  printf '#include "%s"\n' "$header" >"$tree/$file"
  output=$(python3 "$checker" "$tree"); status=$?
  if [ "$allowed" = yes ] && [ $status -ne 0 ]; then
    echo "refused an allowed include: $file -> $header: $output"; fail=1
  elif [ "$allowed" = no ] && { [ $status -eq 0 ] || ! grep -q "^$file:1: " <<<"$output"; }; then
    echo "let through a forbidden include: $file -> $header: $output"; fail=1
  fi
done

# An include of a file that is not there (a folder moved, a name mistyped) is named.
tree="$tmp/tree"; rm -rf "$tree"; mkdir -p "$tree/src/app"
printf '#include "audio/gone.h"\n' >"$tree/src/app/main.cpp"
output=$(python3 "$checker" "$tree")
if ! grep -q 'src/app/main.cpp:1: "audio/gone.h" is not a file' <<<"$output"; then
  echo "a missing header was not reported"; fail=1
fi

# The checkout itself.
python3 "$checker" "$root" || fail=1
exit $fail
