#!/usr/bin/env bash
# The playback soak for one minute: the built-in song and the dense reference song
# (when the shared folder is there) through the real-time path, with resident memory
# flat, no late fill and everything the device took equal to the offline render. The hour-long
# run is the same script with 3600 (docs/playback-soak.md).
set -euo pipefail
prog=${1:?usage: playback_soak_test.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/../../tools/playback_soak.py" "$prog" 60
