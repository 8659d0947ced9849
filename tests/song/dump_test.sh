#!/usr/bin/env bash
# The loader's view of every reference song (parameters in visit order, sorted
# events, decoded sample lengths) matches the reference dump line for line.
# Skips when the reference folder is not beside the checkout.
set -u
prog=${1:?usage: dump_test.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)
refs="$here/../../../shared/conformance"
if [ ! -f "$refs/expected.txt" ]; then
  echo "reference songs not present: skipped"
  exit 0
fi
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
for bin in "$refs"/case-*.bin; do
  name=$(basename "$bin" .bin)
  if ! "$prog" dump "$bin" --gm "$refs/$name.gm" >"$tmp/dump.txt" 2>"$tmp/err.txt"; then
    echo "$name: dump failed: $(head -c 200 "$tmp/err.txt")"; fail=1; continue
  fi
  if ! diff -q "$tmp/dump.txt" "$refs/$name.dump.txt" >/dev/null; then
    echo "$name: differs from the reference dump:"; diff "$tmp/dump.txt" "$refs/$name.dump.txt" | head -5; fail=1
  fi
done
exit $fail
