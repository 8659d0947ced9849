#!/usr/bin/env python3
"""usage: web_speed.py BUILD_DIR [--repeat N]

WebAssembly render speed as a ratio to native: renders the built-in song whole
with build/doziveda and with build/web/render.mjs under Node, and prints the CPU
time (user + system) of each, the ratio, and the real-time factor. CPU time rather
than elapsed time, because the machine may be shared; the best of N runs counts.
A benchmark: it prints figures and never fails on them.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

SAMPLE_RATE = 44100


def cpu_seconds(command):
    """CPU time of one run of command (its children included)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(usage=__doc__.splitlines()[0][7:])
    parser.add_argument("build")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "doziveda")
    renderer = os.path.join(args.build, "web", "render.mjs")
    if not os.path.exists(renderer):
        sys.exit(f"no web build in {args.build}")
    with tempfile.TemporaryDirectory() as folder:
        native_out = os.path.join(folder, "native.raw")
        wasm_out = os.path.join(folder, "wasm.raw")
        native = min(cpu_seconds([program, "render", "-q", "-o", native_out]) for _ in range(args.repeat))
        wasm = min(cpu_seconds(["node", renderer, "-q", "-o", wasm_out]) for _ in range(args.repeat))
        seconds = os.path.getsize(native_out) / 4 / SAMPLE_RATE
        same = open(native_out, "rb").read() == open(wasm_out, "rb").read()
    print(f"built-in song, whole: {seconds:.1f} s of audio")
    print(f"native       {native:6.2f} s CPU  ({seconds / native:5.1f} x real time)")
    print(f"WebAssembly  {wasm:6.2f} s CPU  ({seconds / wasm:5.1f} x real time, Node start and compile included)")
    print(f"ratio        {wasm / native:6.2f}")
    print("outputs identical" if same else "OUTPUTS DIFFER")


if __name__ == "__main__":
    main()
