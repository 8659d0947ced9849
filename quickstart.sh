#!/usr/bin/env bash
# Set-up, build and run in one step, for a fresh Debian machine (as root, or as a
# user with sudo).
#
#   ./quickstart.sh play   install what is missing, build, play the built-in song
#   ./quickstart.sh test   install what is missing, build, run the whole test suite
#   ./quickstart.sh build  install what is missing and build
#   ./quickstart.sh sanitize  install what is missing, build everything with the
#                          address and undefined-behaviour sanitizers into
#                          build-sanitize/ and run the suite there (CMakePresets.json)
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build, the program and the tests need (emscripten and
# node-acorn: the web build, docs/web.md; libjs-codemirror: the web page's song-text
# editor; cpp-httplib: `doziveda serve`; chromium:
# the web player's browser test, driven by puppeteer-core, which the build installs
# with the machine's npm; real-world MIDI files, an independent MIDI reader and a
# General MIDI SoundFont for the tests; clang and its runtime libraries, which hold
# libFuzzer and the sanitizers, for the fuzz harnesses; the LV2 headers, lilv and
# the Turtle validator for the LV2 instrument).
packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsamplerate0-dev libsdl2-dev libx11-dev libxi-dev
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev zlib1g-dev libcpp-httplib-dev
  xvfb xdotool tmux x11-utils xfonts-base
  emscripten node-acorn libjs-codemirror chromium
  midicsv planetblupi-music-midi timgm6mb-soundfont
  clang libclang-rt-14-dev
  # `doziveda live` (JACK MIDI in, sound out) and the JACK server its tests start for
  # themselves; jackd2's one install question (real-time limits) keeps its default, no.
  jackd2 libjack-jackd2-dev
  lv2-dev liblilv-dev lilv-utils sordi   # the LV2 instrument, its host tests and its Turtle checks (docs/plugin.md)
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)"
}

# The suite under the sanitizers but the tests labelled realtime (real-time pace) and
# fuzzing (fuzz/run.sh has its own sanitizer build); the times it took at the end.
sanitize() {
  local start=$SECONDS built rc=0
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j"$(nproc)"
  built=$SECONDS
  ctest --preset sanitize || rc=$?
  echo "sanitizer build: $((built - start)) s building, $((SECONDS - built)) s testing"
  return $rc
}

case "${1:-play}" in
  play)
    install_missing
    build
    exec ./build/doziveda
    ;;
  test)
    install_missing
    build
    ctest --test-dir build --output-on-failure -j2
    ;;
  build)
    install_missing
    build
    ;;
  sanitize)
    install_missing
    sanitize
    ;;
  *)
    echo "usage: $0 [play|test|build|sanitize]" >&2
    exit 2
    ;;
esac
