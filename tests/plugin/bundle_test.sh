#!/usr/bin/env bash
# The built LV2 bundle as hosts and packagers see it: its Turtle validates against
# the schemas of LV2's own bundles (sord_validate), lv2ls lists it and lv2info describes
# it (LV2_PATH: the build's bundle and /usr/lib/lv2), the shared object exports
# lv2_descriptor alone and links neither SDL nor X11, and cmake --install puts the
# bundle where it is told (checked in a staging folder).
#
#   bundle_test.sh DOZIVEDA_BINARY
set -euo pipefail
build="$(cd "$(dirname "$1")" && pwd)"
bundle="$build/lv2/doziveda.lv2"
export LV2_PATH="$build/lv2:/usr/lib/lv2"
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in sord_validate lv2ls lv2info nm; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install sordi lilv-utils binutils)"
done

# The schemas of every LV2 vocabulary in /usr/lib/lv2, then the bundle's own files.
schemas=$(ls /usr/lib/lv2/*.lv2/*.ttl | grep -v -e manifest.ttl -e '/lv2core.lv2/meta.ttl' -e '/lv2core.lv2/people.ttl')
out=$(sord_validate $schemas "$bundle"/*.ttl 2>&1) || { echo "$out" >&2; fail "sord_validate"; }
if grep -q -e "^error:" -e "Found [1-9][0-9]* error" <<<"$out"; then echo "$out" >&2; fail "sord_validate reports errors"; fi

lv2ls | grep -qx "urn:doziveda:instrument" || fail "lv2ls does not list urn:doziveda:instrument"
info=$(lv2info urn:doziveda:instrument)
for want in "Class:.*Instrument" "Required Features:" "http://lv2plug.in/ns/ext/worker#schedule" \
            "Has latency:.*port 4" "Presets:" "bell" "cc_osc0_cutoff"; do
  grep -q -e "$want" <<<"$info" || fail "lv2info lacks '$want'"
done

exported=$(nm -D --defined-only "$bundle/doziveda.so" | awk '{print $3}')
[ "$exported" = "lv2_descriptor" ] || fail "the plugin exports more than lv2_descriptor: $exported"
if readelf -d "$bundle/doziveda.so" | grep NEEDED | grep -i -e sdl -e x11 -e xi; then
  fail "the plugin links SDL or X11"
fi

# Into a staging folder (DESTDIR), wherever the build was told to install.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
DESTDIR="$staging" cmake --install "$build" --component plugin >/dev/null
installed=$(find "$staging" -type d -name doziveda.lv2 | head -1)
[ -n "$installed" ] || fail "cmake --install did not install doziveda.lv2"
for f in doziveda.so manifest.ttl doziveda.ttl presets.ttl songs/default.bin presets/bell.toml; do
  [ -e "$installed/$f" ] || fail "cmake --install did not install $f"
done
echo "bundle checks passed"
