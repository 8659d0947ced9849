#!/usr/bin/env python3
"""Usage: tools/transcendental_sweep.py BUILD OUT [SWEEP ...] [--every N] [--configs A,B,...]

Runs the transcendental probe (BUILD/tools/transcendental_probe, and the same
source built here with em++ for WebAssembly) over every sweep it knows, or the
ones named, in each maths library this machine offers:

  glibc        glibc as it chooses by processor (its FMA variants where there is FMA)
  glibc-nofma  GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F
  glibc-sse2   the same and -AVX: the SSE2 variants of every function
  wasm         the WebAssembly build under Node (Emscripten's musl)

Each run writes OUT/CONFIG/SWEEP.txt (one digest per block of 65,536 inputs; an
existing complete file is kept, so an interrupted sweep resumes). Every run is
compared with glibc's: blocks whose float results differ are printed input by input
into OUT/differences.txt. Then the double results before rounding are compared on a
sample of 16 blocks per sweep (glibc's variants only), input by input, to show the variants really differ
there. The summary goes to standard output as Markdown tables.

--configs takes the configurations named (glibc, the reference, always runs).
--every N digests every Nth block only (a quick trial; the full sweep of one
function takes one to a few minutes natively, about three times that under Node).
Runs the probes with nice 19; the machine stays usable.
"""
import os
import resource
import shutil
import subprocess
import sys
import time

CONFIGS = [
    ("glibc", {}),
    ("glibc-nofma", {"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F"}),
    ("glibc-sse2", {"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F,-AVX"}),
    ("wasm", {}),
]
REFERENCE = "glibc"
DOUBLE_SAMPLE_BLOCKS = 16
MAX_LISTED = 64  # differing inputs listed per output and configuration


def usage(message=None):
    if message:
        print(f"error: {message}", file=sys.stderr)
    print(__doc__.split("\n")[0], file=sys.stderr)
    sys.exit(2)


def build_wasm(root, out):
    """The probe built with em++ as the web build compiles the engine; None without em++."""
    emxx, node = shutil.which("em++"), shutil.which("node")
    if not emxx or not node:
        print("em++ or node not found: the WebAssembly run is left out", file=sys.stderr)
        return None
    js = os.path.join(out, "transcendental_probe.js")
    source = os.path.join(root, "tools", "transcendental_probe.cpp")
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs:" + os.environ.get("NODE_PATH", ""))
    subprocess.run([emxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-ffp-contract=off", "-fno-fast-math",
                    "-fwasm-exceptions", "-I", os.path.join(root, "src"), source, "-o", js,
                    "-sNODERAWFS=1", "-sENVIRONMENT=node"],
                   check=True, env=env)
    return [node, "--no-experimental-fetch", js]


class Probe:
    def __init__(self, config, command, env):
        self.config, self.command = config, command
        self.env = dict(os.environ, **env)

    def popen(self, *args):
        return subprocess.Popen(["nice", "-n", "19", *self.command, *args], env=self.env,
                                stdout=subprocess.PIPE, text=True)

    def run(self, *args):
        return subprocess.run(["nice", "-n", "19", *self.command, *args], env=self.env,
                              stdout=subprocess.PIPE, text=True, check=True).stdout


def sweeps(probe):
    """{sweep: block count} as the probe lists them."""
    return {name: int(blocks) for name, blocks in (line.split() for line in probe.run("list").splitlines())}


def digest_file(out, probe, sweep, every):
    """OUT/CONFIG/SWEEP.txt made (or kept when complete); returns (path, cpu seconds or None)."""
    folder = os.path.join(out, probe.config)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{sweep}.txt" if every == 1 else f"{sweep}.every{every}.txt")
    if os.path.exists(path) and " all " in open(path).read():
        return path, None
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    text = probe.run("digest", sweep, "--every", str(every))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    with open(path + ".cpu", "w") as f:
        f.write(f"{cpu:.1f}\n")
    return path, cpu


def read_digests(path):
    """{output: {block: hash}} and {output: overall hash}."""
    blocks, overall = {}, {}
    for line in open(path):
        output, block, value = line.split()
        if block == "all":
            overall[output] = value
        else:
            blocks.setdefault(output, {})[int(block)] = value
    return blocks, overall


def dump_pairs(a, b, sweep, *options):
    """Yields the lines of both probes' dumps side by side."""
    pa, pb = a.popen("dump", sweep, *options), b.popen("dump", sweep, *options)
    for la, lb in zip(pa.stdout, pb.stdout):
        yield la.split(), lb.split()
    for p in (pa, pb):
        p.stdout.close()
        if p.wait() != 0:
            raise RuntimeError(f"{p.args}: exit {p.returncode}")


def differing_inputs(reference, probe, sweep, blocks, report):
    """Inputs of the given blocks whose float results differ; writes them to report."""
    found = 0
    for block in blocks:
        for ra, rb in dump_pairs(reference, probe, sweep, "--first", str(block)):
            if ra[-2] != rb[-2]:
                found += 1
                if found <= MAX_LISTED:
                    report.write(f"{probe.config} {' '.join(ra)} | {' '.join(rb[-2:])}\n")
    return found


def double_sample(out, reference, probe, sweep, blocks):
    """(results, float results differing, double results differing) over a sample of
    blocks; kept in OUT/CONFIG/SWEEP.doubles."""
    path = os.path.join(out, probe.config, f"{sweep}.doubles")
    if os.path.exists(path):
        return tuple(int(v) for v in open(path).read().split())
    every = max(1, blocks // DOUBLE_SAMPLE_BLOCKS)
    inputs = floats = doubles = 0
    for ra, rb in dump_pairs(reference, probe, sweep, "--count", str(blocks), "--every", str(every)):
        inputs += 1
        floats += ra[-2] != rb[-2]
        doubles += ra[-1] != rb[-1]
    with open(path, "w") as f:
        f.write(f"{inputs} {floats} {doubles}\n")
    return inputs, floats, doubles


def main():
    args, every, configs = [], 1, [name for name, _ in CONFIGS]
    argv = sys.argv[1:]
    while argv:
        a = argv.pop(0)
        if a == "--every":
            if not argv or not argv[0].isdigit() or int(argv[0]) < 1:
                usage("--every takes a whole number from 1")
            every = int(argv.pop(0))
        elif a == "--configs":
            if not argv or any(c not in dict(CONFIGS) for c in argv[0].split(",")):
                usage(f"--configs takes some of {', '.join(dict(CONFIGS))}, separated by commas")
            configs = [REFERENCE] + [c for c in argv.pop(0).split(",") if c != REFERENCE]
        elif a.startswith("-"):
            usage(f"unknown option {a}")
        else:
            args.append(a)
    if len(args) < 2:
        usage()
    build, out = args[0], args[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    native = os.path.join(build, "tools", "transcendental_probe")
    if not os.access(native, os.X_OK):
        usage(f"{native} not found: build the project first")
    os.makedirs(out, exist_ok=True)
    wasm = build_wasm(root, out) if "wasm" in configs else None
    probes = [Probe(name, [native], env) for name, env in CONFIGS if name != "wasm" and name in configs]
    if wasm:
        probes.append(Probe("wasm", wasm, {}))
    reference = probes[0]
    known = sweeps(reference)
    chosen = args[2:] or list(known)
    for sweep in chosen:
        if sweep not in known:
            usage(f"unknown sweep {sweep} (known: {', '.join(known)})")

    results = []  # (sweep, output, config, inputs, float-differing inputs, cpu)
    samples = []  # (sweep, config, inputs, floats differing, doubles differing)
    with open(os.path.join(out, "differences.txt"), "a") as report:
        for sweep in chosen:
            ref_path, _ = digest_file(out, reference, sweep, every)
            ref_blocks, _ = read_digests(ref_path)
            for probe in probes:
                start = time.time()
                path, cpu = digest_file(out, probe, sweep, every)
                if cpu is None and os.path.exists(path + ".cpu"):
                    cpu = float(open(path + ".cpu").read())
                print(f"{sweep} {probe.config}: {time.time() - start:.0f} s", file=sys.stderr)
                blocks, _ = read_digests(path)
                for output, digests in blocks.items():
                    differing = [b for b, h in digests.items() if ref_blocks[output].get(b) != h]
                    found = differing_inputs(reference, probe, sweep, differing, report) if differing else 0
                    results.append((sweep, output, probe.config, len(digests) * 65536, found, cpu))
                # The WebAssembly build writes its dump far too slowly (a line at a
                # time through Node) for a sample of millions; its floats are compared
                # in full all the same.
                if probe is not reference and probe.config != "wasm":
                    samples.append((sweep, probe.config, *double_sample(out, reference, probe, sweep, known[sweep])))

    print("| sweep output | configuration | inputs | float results differing from glibc's | CPU s |")
    print("|---|---|---:|---:|---:|")
    for sweep, output, config, inputs, found, cpu in results:
        cpu_text = f"{cpu:.0f}" if cpu is not None else ""
        print(f"| {output} | {config} | {inputs:,} | {found} | {cpu_text} |")
    print()
    print("| sweep | configuration | sampled results | float results differing | double results differing (per million) |")
    print("|---|---|---:|---:|---:|")
    for sweep, config, inputs, floats, doubles in samples:
        print(f"| {sweep} | {config} | {inputs:,} | {floats} | {doubles} ({doubles * 1e6 / inputs:.0f}) |")


if __name__ == "__main__":
    main()
