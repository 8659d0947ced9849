#!/usr/bin/env bash
# Builds the fuzz harnesses (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into their own build folder, replays every saved
# regression input, then fuzzes each harness for DURATION seconds, one after the
# other. What a run finds (a crash, a sanitizer report, a leak, an input that takes
# over 10 s, memory over 2 GiB resident or one allocation over 512 MiB) is copied to
# fuzz/regressions/HARNESS/ and the script exits with 1.
#
#   fuzz/run.sh DURATION [HARNESS...]    harnesses: song_image song_decompile song_text midi_file
#                                        sample_import sample_record soundfont web_drop
#                                        plugin_load (default: all)
#
# Environment: DOZIVEDA, the built program the seed corpora are made with (default
# build/doziveda); DOZIVEDA_FUZZ_BUILD, the build folder (default build-fuzz).
# The corpus each run grows stays in the build folder and is the start of the next.
set -euo pipefail
usage() { echo "usage: fuzz/run.sh DURATION [HARNESS...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
duration=$1; shift
[[ "$duration" =~ ^[0-9]+$ ]] || usage
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${DOZIVEDA_FUZZ_BUILD:-$root/build-fuzz}
prog=${DOZIVEDA:-$root/build/doziveda}
all=(song_image song_decompile song_text midi_file sample_import sample_record soundfont web_drop plugin_load)
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${all[@]}")
for h in "${harnesses[@]}"; do
  [[ " ${all[*]} " == *" $h "* ]] || { echo "unknown harness '$h' (harnesses: ${all[*]})" >&2; exit 2; }
done
command -v clang++ >/dev/null || { echo "clang++ is not installed (Debian: clang libclang-rt-14-dev)" >&2; exit 2; }

dict_of() {
  case $1 in
    song_image | song_decompile | web_drop) echo song_image ;; song_text | plugin_load) echo song_text ;; midi_file) echo midi ;; *) echo riff ;;
  esac
}

# --- build ---------------------------------------------------------------------
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target "${harnesses[@]/%/_fuzzer}" >"$build/build.log" 2>&1 ||
  { tail -30 "$build/build.log"; echo "the fuzz build failed (log: $build/build.log)" >&2; exit 1; }

# --- seeds: made once per build folder ----------------------------------------------
if [ ! -d "$build/seeds" ]; then
  if [ -x "$prog" ]; then
    "$here/make_seeds.sh" "$prog" "$build/seeds.new" && mv "$build/seeds.new" "$build/seeds"
  else
    echo "warning: no program at $prog: fuzzing without seed corpora" >&2
  fi
fi

# --- replay, then fuzz ----------------------------------------------------------
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=0
summary=()
for h in "${harnesses[@]}"; do
  bin="$build/${h}_fuzzer"
  saved="$here/regressions/$h"
  mkdir -p "$build/corpus/$h" "$build/artifacts/$h" "$saved"
  inputs=("$saved"/*)
  if [ -e "${inputs[0]}" ]; then
    if ! "$bin" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 "${inputs[@]}" >"$build/$h.replay.log" 2>&1; then
      tail -40 "$build/$h.replay.log"
      echo "FAIL: $h: a saved regression input fails again (log: $build/$h.replay.log)"
      failed=1
    fi
  fi
  [ "$duration" -gt 0 ] || continue
  seeds=()
  [ -d "$build/seeds/$h" ] && seeds=("$build/seeds/$h")
  rm -f "$build/artifacts/$h"/*
  set +e
  "$bin" -max_total_time="$duration" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -dict="$here/dicts/$(dict_of "$h").dict" -artifact_prefix="$build/artifacts/$h/" -print_final_stats=1 \
    "$build/corpus/$h" "${seeds[@]}" >"$build/$h.log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$h.log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$h.log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$build/$h.log" | tail -1)
  found=()
  for a in "$build/artifacts/$h"/crash-* "$build/artifacts/$h"/leak-* "$build/artifacts/$h"/timeout-* \
    "$build/artifacts/$h"/oom-*; do
    [ -e "$a" ] && found+=("$a")
  done
  if [ $rc -ne 0 ] || [ ${#found[@]} -gt 0 ]; then
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$build/$h.log" | head -20
    for a in "${found[@]}"; do cp "$a" "$saved/"; echo "saved: fuzz/regressions/$h/$(basename "$a")"; done
    echo "FAIL: $h: finding (exit $rc; log: $build/$h.log)"
    failed=1
  fi
  summary+=("$(printf '%-14s %9s runs %7s exec/s  %s' "$h" "${runs:-?}" "${speed:-?}" "${cov:-}")")
done
[ ${#summary[@]} -gt 0 ] && printf '%s\n' "${summary[@]}"
if [ $failed -eq 0 ]; then echo "fuzz: no findings"; fi
exit $failed
