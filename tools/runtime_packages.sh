#!/usr/bin/env bash
# Usage: tools/runtime_packages.sh PROGRAM
#
# The Debian packages a built program needs at run time, one per line, sorted:
# those holding the libraries the program names itself (its NEEDED entries, found
# where ldd finds them), and those holding the sound libraries SDL names (ALSA,
# PulseAudio), through which SDL plays. apt brings everything else these packages
# depend on. SDL also opens PipeWire and sndio by dlopen, but only when both of
# those fail and only when they are installed, so they are not needed.
#
# The README's `apt-get install` line for exported pieces is this list for the
# player program (tests/app/runtime_packages_test.sh compares them).
set -euo pipefail
program=${1:?usage: runtime_packages.sh PROGRAM}

# NAME => PATH for every library ldd finds for file $1.
resolved=$(ldd "$program")
path_of() {
  awk -v name="$1" '$1 == name && $2 == "=>" { print $3 }' <<<"$resolved"
}

needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p'
}

# The package that holds PATH. With /lib a link to /usr/lib, ldd may name a file
# by the other of its two paths than the one its package lists.
package_of() {
  local path=$1 alternative
  case $path in
    /usr/*) alternative=${path#/usr} ;;
    *) alternative=/usr$path ;;
  esac
  { dpkg -S "$path" 2>/dev/null || dpkg -S "$alternative" 2>/dev/null; } | head -n1 | cut -d: -f1
}

libraries=()
for name in $(needed "$program"); do
  path=$(path_of "$name")
  [ -n "$path" ] || { echo "runtime_packages.sh: ldd does not find $name" >&2; exit 1; }
  libraries+=("$path")
  # SDL's own sound libraries.
  if [[ $name == libSDL2* ]]; then
    for sound in $(needed "$path" | grep -E '^lib(asound|pulse|pipewire|sndio|jack)'); do
      libraries+=("$(path_of "$sound")")
    done
  fi
done

for path in "${libraries[@]}"; do
  package=$(package_of "$path")
  [ -n "$package" ] || { echo "runtime_packages.sh: no package holds $path" >&2; exit 1; }
  echo "$package"
done | sort -u
