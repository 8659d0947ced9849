#!/usr/bin/env python3
"""Usage: tools/random_song.py SEED OUT.toml [--seconds S]

Writes a random song text that plays every waveform, every LFO shape, every
voice-filter mode, every distortion curve and biquad mode, the channel and bus
vocoders, chorus, delay and reverb, with notes and controller sweeps over twelve
channels and four buses, for S seconds (default 8). The same SEED always writes
the same song. Beside OUT.toml it writes the two samples the song plays
(OUT-1.wav, 16-bit, and OUT-2.wav, encoded as GSM by the compiler) and OUT.gm,
16-bit sound for the oscillators that play from a General MIDI collection (pass it
with --gm). Values stay within the ranges the song format documents, edges
included, so a render exercises the engine rather than its overflow; what would run
away within a note is kept out (a falling-ramp tremolo, noise above its pitch limit,
a loud falling-ramp oscillator). Some seeds still make a channel that runs to full
scale (a resonant filter, a vocoder's gain): tests pick seeds that do not.
"""
import math
import os
import random
import struct
import sys
import wave

WAVEFORMS = ["triangle", "square", "saw", "noise", "pulse", "sample", "pluck", "ramp", "gm", "fixed"]
LFO_SHAPES = ["triangle", "square", "saw", "random", "pulse", "ramp"]  # ramp last
FILTER_MODES = ["off", "lowpass12", "lowpass24"]
CURVES = ["atan", "clip", "knee", "cubic"]
BIQUAD_MODES = ["lowpass", "highpass", "bandpass", "notch"]
LOOP_MODES = ["oneshot", "forward", "pingpong"]
SUB_FLAGS = ["sub1", "sub2", "sub3", "tremolo", "vibrato", "filterEnvelope"]
CHANNELS = 12
BPM, TICKS_PER_BEAT = 120, 96
TICKS_PER_SECOND = BPM * TICKS_PER_BEAT // 60
GM_BYTES = 1 << 16


def usage(message):
    print(f"error: {message}", file=sys.stderr)
    print(__doc__.split("\n")[0], file=sys.stderr)
    sys.exit(2)


class Song:
    def __init__(self, seed, seconds):
        self.r = random.Random(seed)
        self.seed = seed
        self.ticks = int(seconds * TICKS_PER_SECOND)
        self.lines = []

    def unit(self, low=0.0, high=1.0):
        """A decimal with three places in low..high; now and then an edge itself."""
        r = self.r
        if r.random() < 0.05:
            return r.choice([low, high])
        return round(r.uniform(low, high), 3)

    def table(self, name, values):
        self.lines.append(f"\n[{name}]")
        for key, value in values.items():
            self.lines.append(f"{key} = {toml(value)}")

    def oscillator(self, waveform, c):
        r = self.r
        flags = ["enabled"] + [f for f in SUB_FLAGS if r.random() < 0.35]
        values = {
            "flags": flags,
            "waveform": waveform,
            "transpose": r.choice([-12, 0, 0, 12]),
            "detune": self.unit(-0.2, 0.2),
            "pulseWidth": self.unit(0.05, 0.95),
            "glide": self.unit(0.0, 1.0),
            "attack": self.unit(),
            "decay": self.unit(),
            "sustain": self.unit(),
            "release": self.unit(0.05, 1.0),
            "level": self.unit(0.2, 0.8),
            "filterMode": FILTER_MODES[(c + self.seed + r.randrange(3)) % 3],
            "cutoff": self.unit(),
            "resonance": self.unit(),
            # a falling ramp as tremolo scales the sound without bound until it is
            # infinite: the ramp plays as vibrato only (a falling pitch)
            "tremoloShape": LFO_SHAPES[(c + self.seed) % 5],
            "vibratoShape": LFO_SHAPES[(c + 3 + self.seed) % 6],
            "tremoloRate": r.randrange(0, 900),
            "vibratoRate": r.randrange(0, 900),
            "vibratoDepth": self.unit(0.0, 0.1),
        }
        if waveform == "ramp":
            # a falling ramp grows without bound while the note lasts (by its frequency
            # per sample): held small, it sounds without pinning the mix at full scale
            values["level"] = round(r.uniform(0.0002, 0.002), 4)
        elif waveform == "noise":
            # noise runs away once a sub-oscillator passes a cycle per sample: the two
            # upper ones and the octave up would reach that within the notes played
            values["flags"] = [f for f in flags if f not in ("sub2", "sub3")]
            values["transpose"] = r.choice([-12, 0])
        if waveform == "gm":
            start = 2 * r.randrange(GM_BYTES // 4)
            values["gmSampleOffset"] = start
            values["gmSampleLength"] = 2 * r.randrange(256, (GM_BYTES - start) // 2)
            values["sampleTranspose"] = r.choice([-12, 0, 7])
        return values

    def player(self, bank):
        r = self.r
        values = {"rateScale": round(r.uniform(20.0, 200.0), 2), "loopMode": r.choice(LOOP_MODES)}
        start = r.randrange(0, 2000)
        values["loopStart"], values["loopEnd"] = start, start + r.randrange(200, 4000)
        if bank:
            values["bankIndex"] = r.choice(["tone", "noise"])
        return values

    def effects(self, prefix, c):
        """The channel's effect chain: the cases every song must have, then chance."""
        r = self.r
        if c < 4 or r.random() < 0.3:
            curve = CURVES[(c + self.seed) % 4] if c < 4 else r.choice(CURVES)
            self.table(f"{prefix}.distortion", {"enabled": True, "curve": curve, "amount": self.unit()})
        if 4 <= c < 8 or r.random() < 0.3:
            mode = BIQUAD_MODES[(c + self.seed) % 4] if 4 <= c < 8 else r.choice(BIQUAD_MODES)
            self.table(f"{prefix}.biquadFilter", {"enabled": True, "mode": mode, "cutoff": self.unit(0.01, 0.98),
                                                  "resonance": self.unit(0.01, 0.99)})
        if c in (8, 9):
            self.table(f"{prefix}.vocoder", {"enabled": True, "outputLevel": self.unit(0.1, 0.6),
                                             "envelopeRate": self.unit(0.05, 0.9)})
        if c in (10, 11) or r.random() < 0.3:
            a, b = sorted([self.unit(0.0, 0.9996), self.unit(0.0, 0.9996)])
            self.table(f"{prefix}.chorus", {"enabled": True, "delayA": a, "delayB": b, "wet": self.unit()})
        if c in (1, 5, 9) or r.random() < 0.3:
            self.table(f"{prefix}.delay", {"enabled": True, "time": self.unit(0.01, 1.0),
                                           "feedback": self.unit(0.0, 0.8), "mix": self.unit()})
        if c in (2, 6, 10) or r.random() < 0.3:
            self.table(f"{prefix}.reverb", {"enabled": True, "mix": self.unit(), "roomSize": self.unit(),
                                            "damping": self.unit(), "wetGain": self.unit(0.2, 1.0)})

    def channel(self, c):
        r = self.r
        notes = []
        t = 0
        while True:
            t += r.randrange(0, TICKS_PER_SECOND)
            if t >= self.ticks:
                break
            # chords now and then: several notes on one tick
            for _ in range(r.choice([1, 1, 1, 2, 3])):
                length = r.randrange(1, TICKS_PER_SECOND * 2)
                notes.append([t, min(length, self.ticks - t), r.randrange(30, 90), r.randrange(1, 128)])
        # the notes go in the channel's own table, before its parts' tables begin
        self.table(f"channel.{c}", {
            "enabled": True,
            "polyphony": r.randrange(1, 9),
            "pan": self.unit(),
            "volume": self.unit(0.5, 1.0),
            "level": self.unit(0.01, 0.04),
            # notes from C5 up play patch 1
            "octavePatch": [0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1],
            "notes": notes,
        })
        for p in (0, 1):
            for o in (0, 1):
                waveform = WAVEFORMS[(4 * c + 2 * p + o + self.seed) % len(WAVEFORMS)]
                osc = f"channel.{c}.patches.{p}.oscillators.{o}"
                self.table(osc, self.oscillator(waveform, c))
                if waveform == "sample":
                    self.table(f"{osc}.bankPlayer", self.player(True))
                elif waveform == "gm":
                    self.table(f"{osc}.gmPlayer", self.player(False))
        self.effects(f"channel.{c}", c)
        for _ in range(r.randrange(1, 4)):
            at = r.randrange(0, self.ticks // 2)
            length = r.randrange(TICKS_PER_SECOND // 4, self.ticks - at)
            self.lines.append(f"\n[[channel.{c}.sweep]]")
            controller = r.randrange(1, 34)
            # the channel's level (controller 13) stays near the levels above: v / 127
            top = 6 if controller == 13 else 128
            self.lines.append(f"controller = {controller}")
            self.lines.append(f"from = {r.randrange(top)}\nto = {r.randrange(top)}")
            self.lines.append(f"at = {at}\nlength = {length}\nstep = {r.randrange(4, 48)}")

    def bus(self, b):
        r = self.r
        senders = sorted(r.sample(range(CHANNELS), r.randrange(1, 4)))
        values = {"sendMask": senders, "level": self.unit(0.5, 1.0)}
        if b == 1:
            values["modulatorMask"] = sorted(set(r.sample(range(CHANNELS), 2)) - set(senders)) or [11]
        self.table(f"bus.{b}", values)
        self.table(f"bus.{b}.distortionLeft", {"enabled": r.random() < 0.7, "curve": CURVES[(b + self.seed) % 4],
                                               "amount": self.unit()})
        self.table(f"bus.{b}.filterLeft", {"enabled": True, "mode": BIQUAD_MODES[(b + 1 + self.seed) % 4],
                                           "cutoff": self.unit(0.01, 0.98), "resonance": self.unit(0.01, 0.99)})
        self.table(f"bus.{b}.delayLeft", {"enabled": r.random() < 0.6, "time": self.unit(0.01, 1.0),
                                          "feedback": self.unit(0.0, 0.8), "mix": self.unit()})
        self.table(f"bus.{b}.reverbLeft", {"enabled": True, "mix": self.unit(), "roomSize": self.unit(),
                                           "damping": self.unit(), "wetGain": self.unit(0.2, 1.0)})
        if b == 1:
            self.table(f"bus.{b}.vocoder", {"enabled": True, "outputLevel": self.unit(0.1, 0.6),
                                            "envelopeRate": self.unit(0.05, 0.9)})

    def text(self, name):
        self.lines = [f'[song]\ntitle = "Random song {self.seed}"\nbpm = {BPM}\nticks_per_beat = {TICKS_PER_BEAT}',
                      'allow_silent_channels = true',
                      f'\n[[samples]]\nname = "tone"\nfile = "{name}-1.wav"\nencoding = "pcm16"',
                      f'\n[[samples]]\nname = "noise"\nfile = "{name}-2.wav"\nencoding = "gsm"']
        for c in range(CHANNELS):
            self.channel(c)
        for b in range(4):
            self.bus(b)
        return "\n".join(self.lines) + "\n"

    def sound(self, frames, rate):
        """16-bit mono: a decaying tone with some noise, its pitch and mix random."""
        r = self.r
        hz, noise = r.uniform(100.0, 1000.0), r.uniform(0.0, 0.5)
        values = []
        for i in range(frames):
            env = math.exp(-3.0 * i / frames)
            x = env * ((1 - noise) * math.sin(2 * math.pi * hz * i / rate) + noise * r.uniform(-1.0, 1.0))
            values.append(int(max(-1.0, min(1.0, x)) * 30000))
        return struct.pack(f"<{frames}h", *values)


def toml(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, list):
        return "[" + ", ".join(toml(v) for v in value) + "]"
    return repr(value)


def write_wav(path, data, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def main():
    args = sys.argv[1:]
    seconds = 8.0
    if "--seconds" in args:
        i = args.index("--seconds")
        try:
            seconds = float(args[i + 1])
        except (IndexError, ValueError):
            usage("--seconds takes a number")
        if not 1.0 <= seconds <= 600.0:
            usage("--seconds takes 1 to 600")
        del args[i:i + 2]
    if len(args) != 2 or not args[0].isdigit() or not args[1].endswith(".toml"):
        usage("expected SEED (a whole number) and OUT.toml")
    seed, out = int(args[0]), args[1]
    base = out[:-len(".toml")]
    name = os.path.basename(base)
    song = Song(seed, seconds)
    text = song.text(name)
    write_wav(f"{base}-1.wav", song.sound(22050, 44100), 44100)
    write_wav(f"{base}-2.wav", song.sound(11025, 11025), 11025)
    with open(f"{base}.gm", "wb") as f:
        f.write(song.sound(GM_BYTES // 2, 22050))
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
