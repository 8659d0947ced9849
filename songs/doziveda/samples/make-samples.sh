#!/bin/sh
# Makes the song's spoken phrases with Debian's espeak-ng and sox:
#   doziveda.wav  "Doziveda", slow and low, the hook of the vocal channels
#   byline.wav    "by Tarnwick and Velloran", the signature in the ending
# Each is speech at espeak-ng's 22050 Hz, trimmed of leading and trailing
# silence, normalised to -1 dBFS and resampled to 11025 Hz mono 16-bit, the rate
# the song compiler stores as GSM 6.10. Run from anywhere; writes beside itself.
# Made with espeak-ng 1.51 and sox 14.4.2 (Debian 12).
set -eu
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

speak() {  # speak OUT VOICE SPEED PITCH TEXT
    espeak-ng -v "$2" -s "$3" -p "$4" -w "$tmp/raw.wav" "$5"
    sox "$tmp/raw.wav" -r 11025 -c 1 -b 16 "$here/$1" \
        silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse norm -1
}

speak doziveda.wav en-us+m3 95 38 "Doziveda"
speak byline.wav en-us+m3 120 42 "by Tarnwick and Velloran"
