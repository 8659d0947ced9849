#!/usr/bin/env bash
# Usage: jack_server.sh start|stop NAME STATE_DIR
# A private JACK server for the live host's tests: `jackd -n NAME` with the dummy
# driver at 44100 Hz and 256-frame periods, no real-time scheduling, so that no sound
# card, no desktop server and no other test run is involved. Clients reach it with
# JACK_DEFAULT_SERVER=NAME. start returns once the server answers; stop ends it.
# Synchronous mode (-S): every cycle waits for the whole graph, so a client that is
# late on a busy machine delays the cycle instead of missing it (in the default mode
# a 5.8 ms period under load loses periods by the dozen, and with them the frame
# alignment the tests compare on); xruns are still counted and such a run repeated.
set -euo pipefail
action=$1 name=$2 state=$3
mkdir -p "$state"
pidfile="$state/jackd-$name.pid"
case "$action" in
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then exit 0; fi
    jackd -S --no-realtime -n "$name" -d dummy -r 44100 -p 256 >"$state/jackd-$name.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      if JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$name" jack_lsp >/dev/null 2>&1; then exit 0; fi
      sleep 0.1
    done
    echo "jack_server.sh: the server '$name' did not start:" >&2
    cat "$state/jackd-$name.log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
    fi
    ;;
  *)
    echo "usage: $0 start|stop NAME STATE_DIR" >&2
    exit 2
    ;;
esac
