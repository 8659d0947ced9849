#!/usr/bin/env bash
# usage: fetch_sources.sh OUTDIR PACKAGE...
#
# Fetches and unpacks Debian source packages for the web build's codecs with
# `apt-get source`, without touching the system's apt configuration: the machine's
# apt sources list binary packages only, so a private folder gets a copy of its deb
# entries as deb-src entries (made here, at build time, from the system's own
# files), its own package lists and its own cache. Each package ends up unpacked
# in OUTDIR/PACKAGE (the version the system's entries name), with OUTDIR/PACKAGE.stamp
# written last; a package with its stamp is not fetched again.
set -euo pipefail
out=${1:?usage: fetch_sources.sh OUTDIR PACKAGE...}
shift
[[ $# -gt 0 ]] || { echo "usage: fetch_sources.sh OUTDIR PACKAGE..." >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

missing=()
for package in "$@"; do [[ -f $out/$package.stamp ]] || missing+=("$package"); done
[[ ${#missing[@]} -eq 0 ]] && exit 0

apt=$out/apt
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
: >"$apt/sources.list"
if [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
fi
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] || continue
  sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list.d/*.list; do
  [[ -f $file ]] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$apt/sources.list.d/$(basename "$file")"
done
options=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Debug::NoLocking=1"
         -o "APT::Sandbox::User=$(id -un)")
apt-get "${options[@]}" -qq update
work=$apt/work
mkdir -p "$work"
for package in "${missing[@]}"; do
  (cd "$work" && apt-get "${options[@]}" -qq source --download-only "$package")
  dsc=$(ls "$work"/"$package"_*.dsc | head -n 1)
  rm -rf "$work/unpacked"
  dpkg-source --no-check -x "$dsc" "$work/unpacked" >/dev/null
  rm -rf "${out:?}/$package"
  mv "$work/unpacked" "$out/$package"
  basename "$dsc" >"$out/$package.stamp"
done
rm -rf "$apt"
