#!/bin/sh
# Draws the spectrogram of the built-in song for docs/doziveda.md.
#   make-spectrogram.sh [PROGRAM]
# PROGRAM is the doziveda program (default: build/doziveda under the checkout). It
# renders the built-in song, and sox draws the sum of both sides, 0 to 22 kHz over
# the whole song, into docs/doziveda-spectrogram.png. Needs sox.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/doziveda}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$program" render -q -o "$tmp/doziveda.wav"
sox -D "$tmp/doziveda.wav" -n remix 1v0.5,2v0.5 \
    spectrogram -x 1200 -y 400 -z 90 -t "Doziveda" -c "" -o "$root/docs/doziveda-spectrogram.png"
echo "wrote $root/docs/doziveda-spectrogram.png"
