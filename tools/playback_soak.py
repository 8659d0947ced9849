#!/usr/bin/env python3
"""Playback soak: plays songs through the real-time path for a long time and checks it holds up.

usage: tools/playback_soak.py PROGRAM SECONDS [--song NAME=IMAGE[:GM]]... [--out DIR] [--max-late N]

Each song plays in its own `PROGRAM play --seconds SECONDS --stats FILE`, all at once,
in real time, with no display and SDL's disk driver as the sound card: the driver writes
what the device callback takes into a named pipe that this script reads, so an hour of
sound costs no disk. Without --song: the built-in song, and the dense reference song
(case-03) when the shared conformance folder is beside the checkout.

Checked for each song, from the program's stats lines (one a second) and the pipe:
  - it ends by itself with exit code 0, and the device took the whole length in real time;
  - resident memory stays flat: after the first tenth of the run (at least 10 s, the
    load and the first laps of the ring), or from the last change of the checkpoints made
    ahead for jumps (their own stats column) when that is later, it never grows more than
    1 MiB above where it was;
  - no fill came late (more than half the ring played between two fills; at most
    --max-late, default 0) and the device never played stale sound (a whole ring);
  - everything the device took, after the ring's silent second, equals the offline
    render from time 0, byte for byte (the render streams beside the run through a
    pipe, so an hour costs no disk either).
With --out DIR, DIR/NAME.stats keeps the stats lines and DIR/summary.txt the summary.
Exit code 0 when every check passes, 1 otherwise.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

SECOND = 176400  # bytes of 44.1 kHz 16-bit stereo: the ring's length
SDL_BUFFER = 4096  # bytes the device takes a callback
FLAT_KIB = 1024
HERE = pathlib.Path(__file__).resolve().parent
REFS = HERE.parent.parent / "shared" / "conformance"


class Run:
    """One song playing, with a thread draining its pipe and comparing it with the
    offline render, which streams from a second process."""

    HEAD = 4 * SECOND  # collected before looking for where the song starts
    LEAD_IN = 17  # SDL buffers of silence the device may take before it starts

    def __init__(self, program, name, song, gm, seconds, folder):
        self.name, self.song, self.gm = name, song, gm
        self.pipe = folder / f"{name}.pcm"
        self.stats = folder / f"{name}.stats"
        os.mkfifo(self.pipe)
        self.head = bytearray()
        self.total = 0
        self.start = None  # byte offset of the song's first frame in the device stream
        self.compared = 0  # bytes of song compared with the render
        self.difference = None  # byte offset in the song of the first difference
        song_args = ([song] if song else []) + (["--gm", gm] if gm else [])
        # The render from time 0, in whole slices, longer than anything played.
        frames = ((seconds + 3) * 44100 + 255) // 256 * 256
        self.reference = subprocess.Popen(
            [program, "render"] + song_args + ["--frames", str(frames), "--type", "raw", "-q", "-o", "-"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        args = [program, "play"] + song_args
        args += ["--seconds", str(seconds), "--stats", str(self.stats)]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=str(self.pipe))
        self.started = time.monotonic()
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()

    def drain(self):
        # Opening blocks until the driver opens its end; a program that fails before
        # opening the device never does, so the wait is given up when it has ended.
        fd = None
        while fd is None:
            try:
                fd = os.open(self.pipe, os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.05)
        os.set_blocking(fd, True)
        with os.fdopen(fd, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    if self.process.poll() is not None:
                        break
                    time.sleep(0.01)  # the writer has not opened its end yet
                    continue
                self.total += len(chunk)
                if self.start is None:
                    self.head += chunk
                    if len(self.head) >= self.HEAD:
                        self.find_start()
                else:
                    self.compare(chunk)
        if self.start is None and self.head:
            self.find_start()
        self.reference.kill()
        self.reference.wait()

    def read_reference(self, n):
        data = bytearray()
        while len(data) < n:
            got = self.reference.stdout.read(n - len(data))
            if not got:
                break
            data += got
        return bytes(data)

    def find_start(self):
        """The song starts after the ring's silent second and the few buffers of silence
        SDL plays before the device starts; the offset is the one where what follows is
        the render. Then the rest of the head is compared."""
        probe = len(self.head) - SECOND - self.LEAD_IN * SDL_BUFFER
        if probe <= 0:
            self.start = -1
            return
        first = self.read_reference(probe)
        for k in range(self.LEAD_IN):
            at = SECOND + k * SDL_BUFFER
            if self.head[:at].count(0) == at and self.head[at : at + probe] == first:
                self.start = at
                self.compared = probe
                self.compare(bytes(self.head[at + probe :]))
                break
        else:
            self.start = -1
        self.head = bytearray()

    def compare(self, chunk):
        if self.start < 0 or self.difference is not None or not chunk:
            return
        want = self.read_reference(len(chunk))
        n = len(want)  # shorter only when the render ran out
        if n < len(chunk) or chunk[:n] != want:
            self.difference = self.compared + next((i for i in range(n) if chunk[i] != want[i]), n)
            return
        self.compared += len(chunk)

    def wait(self, timeout):
        try:
            _, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        self.elapsed = time.monotonic() - self.started
        self.reader.join(timeout=10)
        self.stderr = err.decode(errors="replace").strip()
        return self.process.returncode


def read_stats(path):
    rows = []
    for line in path.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        seconds, rss, fills, late, gap, ahead = line.split()
        rows.append((float(seconds), int(rss), int(fills), int(late), float(gap), int(ahead)))
    return rows


def check(run, seconds, max_late):
    problems = []
    if run.process.returncode != 0:
        problems.append(f"exit code {run.process.returncode}: {run.stderr[:300]}")
    want = (seconds + 1) * SECOND
    if run.total < want * 0.98:
        problems.append(f"the device took {run.total / SECOND:.1f} s of sound, expected {seconds + 1} s")
    rows = read_stats(run.stats) if run.stats.exists() else []
    if not rows:
        problems.append("no stats lines")
        return problems, {}
    settle = max(10.0, seconds / 10)
    # The checkpoints made ahead for jumps (and the copy of the song they are rendered
    # with) grow until they reach the song's end, within their bound: memory is judged
    # from the later of the settling time and their last change.
    made = max((i for i in range(1, len(rows)) if rows[i][5] != rows[i - 1][5]), default=0)
    settle = max(settle, rows[made][0])
    base = next((r for r in rows if r[0] >= settle), rows[-1])
    later = [r for r in rows if r[0] >= base[0]]
    peak = max(r[1] for r in later)
    last = rows[-1]
    if peak - base[1] > FLAT_KIB:
        problems.append(f"resident memory grew from {base[1]} KiB at {base[0]:.0f} s to {peak} KiB")
    if last[3] > max_late:
        problems.append(f"{last[3]} of {last[2]} fills came late")
    if last[4] >= 1000.0:
        problems.append(f"the device played stale sound: {last[4]:.0f} ms between two fills")
    if run.start is None or run.start < 0:
        problems.append("the song's start, as the device took it, is not what the offline render gives")
    elif run.difference is not None:
        problems.append(f"what the device took differs from the offline render at song frame {run.difference // 4}")
    elif run.compared < seconds * SECOND * 0.98:
        problems.append(f"only {run.compared / SECOND:.1f} s were compared with the offline render")
    figures = {
        "played_s": run.total / SECOND,
        "wall_s": run.elapsed,
        "rss_first_kib": rows[0][1],
        "rss_settled_kib": base[1],
        "rss_peak_kib": peak,
        "rss_last_kib": last[1],
        "ahead_last_kib": last[5],
        "ahead_done_s": rows[made][0],
        "fills": last[2],
        "late": last[3],
        "longest_gap_ms": last[4],
        "equal_to_render_s": run.compared / SECOND if run.difference is None else 0.0,
    }
    return problems, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("seconds", type=int)
    parser.add_argument("--song", action="append", default=[], help="NAME=IMAGE[:GM]")
    parser.add_argument("--out")
    parser.add_argument("--max-late", type=int, default=0)
    options = parser.parse_args()
    program = str(pathlib.Path(options.program).resolve())
    songs = []
    for given in options.song:
        name, _, rest = given.partition("=")
        image, _, gm = rest.partition(":")
        songs.append((name, image, gm))
    if not songs:
        songs.append(("builtin", "", ""))
        if (REFS / "case-03.bin").exists():
            songs.append(("dense", str(REFS / "case-03.bin"), str(REFS / "case-03.gm")))

    with tempfile.TemporaryDirectory(prefix="doziveda-soak-") as tmp:
        folder = pathlib.Path(options.out).resolve() if options.out else pathlib.Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        runs = [Run(program, name, image, gm, options.seconds, pathlib.Path(tmp)) for name, image, gm in songs]
        for run in runs:
            run.wait(timeout=options.seconds + 60)
        failed = False
        lines = [f"playback soak: {options.seconds} s per song, all songs at once"]
        for run in runs:
            problems, figures = check(run, options.seconds, options.max_late)
            if options.out and run.stats.exists():
                (folder / run.stats.name).write_text(run.stats.read_text())
            lines.append(f"{run.name}: " + ", ".join(f"{k} {v:.1f}" if isinstance(v, float) else f"{k} {v}"
                                                    for k, v in figures.items()))
            for problem in problems:
                lines.append(f"FAIL: {run.name}: {problem}")
                failed = True
        lines.append("soak: all checks passed" if not failed else "soak: FAILED")
        print("\n".join(lines))
        if options.out:
            (folder / "summary.txt").write_text("\n".join(lines) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
