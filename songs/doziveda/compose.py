#!/usr/bin/env python3
"""Composes "Doziveda", the built-in song, as a Standard MIDI File.

Writes doziveda.mid beside this script: format 1, 480 ticks per quarter note,
128 beats per minute, one named track per part. The song file maps the tracks to
synthesiser channels by name; see doziveda.toml for the sounds.

Everything but the kick's glide lies on a grid of 32nd notes (60 ticks), so the gaps between the
events of a list stay few: the song image can address only 256 distinct gaps.
The script checks that, and the event count, before it writes.

Form, in bars of 4/4 (1.875 s each), A minor:
    1-8    intro      pad opening its filter, vocoded choir says "Doziveda"
    9-16   build-up   kick and bass under a closed drum-bus filter, pluck arpeggio,
                      noise riser and snare roll
    17-32  main part  full beat, rolling bass, lead melody on a gliding mono line
    33-40  variation  the lead an octave up, channel-vocoder calls, gated strings
    41-56  breakdown  drums out, choir and slow lead, then a filtered build back
    57-72  return     main part again with the gated strings and the calls
    73-84  ending     parts drop away under a closing drum filter; the signature
    85-88  tail       reverb and delay ring out

Run with Python 3 (standard library only): python3 compose.py
"""

import os
import struct

TICKS_PER_QUARTER = 480
BPM = 128
BAR = 4 * TICKS_PER_QUARTER
STEP = TICKS_PER_QUARTER // 4  # a 16th note
GRID = STEP // 2  # a 32nd note: every event lies on this grid
BARS = 88

# Sections, as 0-based bar ranges [start, end).
INTRO = (0, 8)
BUILD = (8, 16)
MAIN_A = (16, 32)
MAIN_B = (32, 40)
BREAK = (40, 56)
RETURN = (56, 72)
OUTRO = (72, 84)

# Drum notes: each sits in its own octave so that the channel's octave map can give
# it a patch of its own.
KICK = 31  # G1, where the kick's pitch glides to
KICK_HIGH = 55  # G3, where it starts
KICK_SWEEP = 6  # ticks (258 frames) from the start to the glide
SNARE = 50
CLAP = 62
HAT_CLOSED = 108
HAT_OPEN = 102
RISER = 90
CRASH = 104

# Chords, voiced close around middle C so that changes move by steps.
AM = (57, 60, 64)
F = (57, 60, 65)
C = (55, 60, 64)
G = (55, 59, 62)
EM = (55, 59, 64)
MAIN_CHORDS = [AM, F, C, G]
BREAK_CHORDS = [F, G, EM, AM]
ROOTS = {AM: 45, F: 41, C: 48, G: 43, EM: 40}  # bass roots, A2 F2 C3 G2 E2


def bar_tick(bar, step=0):
    return bar * BAR + step * STEP


def in_section(bar, section):
    return section[0] <= bar < section[1]


class Track:
    def __init__(self, name, channel):
        self.name = name
        self.channel = channel
        self.events = []  # (tick, order, bytes); note-offs sort before note-ons

    def note(self, tick, length, note, velocity):
        assert length > 0 and 1 <= velocity <= 127 and 0 <= note <= 127, (self.name, tick, note)
        self.events.append((tick, 1, bytes([0x90 | self.channel, note, velocity])))
        self.events.append((tick + length, 0, bytes([0x80 | self.channel, note, 0])))

    def cc(self, tick, number, value):
        assert 0 <= number <= 33 and 0 <= value <= 127, (self.name, tick, number, value)
        self.events.append((tick, 2, bytes([0xB0 | self.channel, number, int(value)])))

    def ramp(self, start, end, number, first, last, every=STEP):
        """Controller moves from first to last, one every `every` ticks, the last at end."""
        count = (end - start) // every
        for i in range(count + 1):
            value = first + (last - first) * i / count
            self.cc(start + i * every, number, round(value))


def chord_of(bar, chords):
    return chords[bar % 4]


# ---------------------------------------------------------------- the parts

def compose():
    tracks = {}

    def track(name, channel):
        tracks[name] = Track(name, channel)
        return tracks[name]

    kick = track("Kick", 0)
    snare = track("Snare", 1)
    hats = track("Hats", 2)
    bass = track("Bass", 3)
    pad = track("Pad", 4)
    pluck = track("Pluck", 5)
    lead = track("Lead", 6)
    vocoder = track("Vocoder", 7)
    voice = track("Voice", 8)
    choir = track("Choir", 9)
    fx = track("FX", 10)
    signature = track("Signature", 11)
    strings = track("Strings", 12)
    zap = track("Zap", 13)

    # Kick: four on the floor. Each kick is a short high note that a legato note
    # KICK_SWEEP ticks later takes over on the same voice (controller 1 switches mono
    # legato on for it), so the pitch glides down from KICK_HIGH to KICK within a
    # few tens of milliseconds. The gap is more than one render slice (256 frames),
    # so the high note has sounded before the glide starts.
    def kick_bar(bar, beats=(0, 4, 8, 12), velocity=120):
        for s in beats:
            t = bar_tick(bar, s)
            kick.note(t, KICK_SWEEP, KICK_HIGH, velocity)
            kick.cc(t, 1, 127)
            kick.note(t + KICK_SWEEP, STEP - KICK_SWEEP, KICK, velocity)
            kick.cc(t + STEP, 1, 0)

    for bar in range(BUILD[0], MAIN_B[1]):
        if bar == BUILD[1] - 1:
            kick_bar(bar, (0, 4, 8))  # the last beat before the drop stays empty
        else:
            kick_bar(bar)
    for bar in range(52, 56):
        kick_bar(bar, (0, 4, 8, 12) if bar < 55 else (0, 4, 8, 10))
    for bar in range(RETURN[0], 80):
        kick_bar(bar)

    # Snare on 2 and 4 with a ghost note, rolls into the drops.
    def backbeat(bar):
        snare.note(bar_tick(bar, 4), STEP, SNARE, 110)
        snare.note(bar_tick(bar, 12), STEP, SNARE, 112)
        if bar % 2 == 1:
            snare.note(bar_tick(bar, 15), GRID, SNARE, 50)

    def roll(first_bar):
        # Two bars: quarters, eighths, then sixteenths swelling to the drop.
        for s in range(0, 16, 4):
            snare.note(bar_tick(first_bar, s), STEP, SNARE, 70 + s)
        for s in range(0, 8, 2):
            snare.note(bar_tick(first_bar + 1, s), STEP, SNARE, 86 + s * 2)
        for s in range(8, 16):
            snare.note(bar_tick(first_bar + 1, s), GRID, SNARE, 100 + s)

    for bar in list(range(MAIN_A[0], MAIN_B[1])) + list(range(RETURN[0], 76)):
        backbeat(bar)
    roll(14)
    roll(54)
    # Claps double the backbeat in the second half of each main part.
    for bar in list(range(24, 40)) + list(range(64, 72)):
        for s in (4, 12):
            snare.note(bar_tick(bar, s), STEP, CLAP, 96)

    # Hats: offbeat eighths in the intro, sixteenths with open offbeats later.
    for bar in range(4, BUILD[1]):
        for s in range(2, 16, 4 if bar < BUILD[0] else 2):
            hats.note(bar_tick(bar, s), GRID, HAT_CLOSED, 70 if bar < BUILD[0] else 80)
    for bar in list(range(MAIN_A[0], MAIN_B[1])) + list(range(RETURN[0], 80)):
        for s in range(16):
            if s % 4 == 2:
                hats.note(bar_tick(bar, s), STEP, HAT_OPEN, 90)
            else:
                hats.note(bar_tick(bar, s), GRID, HAT_CLOSED, 100 if s % 2 == 0 else 72)
    for bar in range(48, 56):  # the breakdown's pulse comes back before the kick
        for s in range(2, 16, 4):
            hats.note(bar_tick(bar, s), GRID, HAT_CLOSED, 64 + (bar - 48) * 4)

    # Bass: rolling sixteenths, rest on the beat (the kick has it), octave up on the
    # last sixteenth of each beat.
    def bass_bar(bar, chords, velocity=100):
        root = ROOTS[chord_of(bar, chords)]
        for beat in range(4):
            for s, offset, vel in ((1, 0, velocity - 10), (2, 0, velocity), (3, 12, velocity - 4)):
                bass.note(bar_tick(bar, beat * 4 + s), STEP - GRID, root + offset, vel)

    for bar in range(BUILD[0], MAIN_B[1]):
        bass_bar(bar, MAIN_CHORDS)
    for bar in range(48, 56):  # long roots under the second half of the breakdown
        bass.note(bar_tick(bar), BAR - STEP, ROOTS[chord_of(bar, BREAK_CHORDS)], 90)
    for bar in range(RETURN[0], 76):
        bass_bar(bar, MAIN_CHORDS)
    # The bass filter opens through the build, breathes in the variation and
    # closes in the ending (controller 2: cutoff of the bass oscillator).
    bass.cc(bar_tick(0), 2, 30)
    bass.ramp(bar_tick(BUILD[0]), bar_tick(BUILD[1]) - STEP, 2, 30, 78)
    for bar in range(MAIN_B[0], MAIN_B[1], 2):
        bass.ramp(bar_tick(bar), bar_tick(bar + 1), 2, 78, 112)
        bass.ramp(bar_tick(bar + 1) + STEP, bar_tick(bar + 2) - STEP, 2, 110, 78)
    bass.cc(bar_tick(48), 2, 60)
    bass.cc(bar_tick(RETURN[0]), 2, 84)
    bass.ramp(bar_tick(72), bar_tick(76) - STEP, 2, 84, 30)

    # Pad: whole-bar chords throughout; its channel filter opens over the intro and
    # its level follows the form (controller 10: channel filter cutoff, 13: level).
    for bar in range(0, 80):
        chords = BREAK_CHORDS if in_section(bar, BREAK) else MAIN_CHORDS
        for n in chord_of(bar, chords):
            pad.note(bar_tick(bar), BAR - GRID, n, 90)
    for n in AM + (69,):  # the last four bars hold one A minor chord
        pad.note(bar_tick(80), 4 * BAR, n, 90)
    pad.ramp(bar_tick(0), bar_tick(8) - STEP, 10, 12, 96, every=2 * STEP)
    pad.ramp(bar_tick(0), bar_tick(4), 13, 40, 110, every=2 * STEP)
    pad.cc(bar_tick(MAIN_A[0]), 13, 64)
    pad.ramp(bar_tick(BREAK[0]), bar_tick(BREAK[0] + 2), 13, 64, 110, every=2 * STEP)
    pad.cc(bar_tick(RETURN[0]), 13, 64)
    pad.ramp(bar_tick(76), bar_tick(80), 13, 64, 110, every=2 * STEP)
    pad.ramp(bar_tick(82), bar_tick(86), 13, 110, 0, every=2 * STEP)

    # Pluck: a sixteenth arpeggio over the chord, an octave up, with accents.
    arp_shape = [0, 1, 2, 3, 2, 1, 0, 2, 1, 2, 3, 2, 0, 1, 2, 1]

    def pluck_bar(bar, chords, velocity):
        chord = chord_of(bar, chords)
        tones = [chord[0] + 12, chord[1] + 12, chord[2] + 12, chord[0] + 24]
        for s in range(16):
            vel = velocity if s % 4 == 0 else velocity - 22
            pluck.note(bar_tick(bar, s), STEP - GRID, tones[arp_shape[s]], vel)

    for bar in range(4, 80):
        if in_section(bar, BREAK) and bar < 44:
            continue
        chords = BREAK_CHORDS if in_section(bar, BREAK) else MAIN_CHORDS
        pluck_bar(bar, chords, 84 if bar < BUILD[1] else 100)

    # Lead: a gliding mono line. A phrase starts as an ordinary note and switches
    # mono legato on (controller 1); later notes of the phrase overlap nothing but
    # start where the previous one ends, so they glide on one voice without a new
    # attack. Controller 1 goes off again when the phrase ends.
    def phrase(first_bar, notes, transpose=0, velocity=104):
        """notes: (bar offset, step, length in sixteenths, note); contiguous runs glide."""
        previous_end = None
        for i, (b, s, length, n) in enumerate(notes):
            start = bar_tick(first_bar + b, s)
            end = start + length * STEP
            nxt = notes[i + 1] if i + 1 < len(notes) else None
            next_start = bar_tick(first_bar + nxt[0], nxt[1]) if nxt else None
            legato_out = next_start == end
            lead.note(start, end - start if legato_out else end - start - GRID, n + transpose, velocity)
            if previous_end != start:
                lead.cc(start, 1, 127)  # after the note-on of the same tick: this note attacks
            if not legato_out:
                lead.cc(end - GRID, 1, 0)
            previous_end = end

    theme_a = [
        (0, 0, 2, 69), (0, 2, 2, 72), (0, 4, 4, 76), (0, 8, 2, 74), (0, 10, 2, 72), (0, 12, 3, 74),
        (1, 0, 6, 72), (1, 6, 2, 69), (1, 8, 2, 72), (1, 10, 5, 77),
        (2, 0, 4, 76), (2, 4, 4, 79), (2, 8, 2, 76), (2, 10, 2, 74), (2, 12, 3, 72),
        (3, 0, 8, 74), (3, 8, 4, 71), (3, 12, 3, 67),
    ]
    theme_b = [
        (0, 0, 2, 69), (0, 2, 2, 72), (0, 4, 4, 76), (0, 8, 4, 81), (0, 12, 3, 79),
        (1, 0, 6, 77), (1, 6, 2, 76), (1, 8, 4, 72), (1, 12, 3, 69),
        (2, 0, 4, 79), (2, 4, 2, 76), (2, 6, 2, 79), (2, 8, 4, 84), (2, 12, 3, 83),
        (3, 0, 4, 83), (3, 4, 2, 81), (3, 6, 2, 79), (3, 8, 7, 74),
    ]
    # The breakdown's slow line: long notes, wide glides.
    theme_slow = [
        (0, 0, 8, 72), (0, 8, 8, 69), (1, 0, 12, 74), (1, 12, 3, 71),
        (2, 0, 8, 71), (2, 8, 8, 79), (3, 0, 15, 76),
        (4, 0, 8, 72), (4, 8, 8, 77), (5, 0, 12, 79), (5, 12, 3, 74),
        (6, 0, 8, 76), (6, 8, 8, 83), (7, 0, 15, 81),
    ]
    for first, theme, transpose in ((16, theme_a, 0), (20, theme_b, 0), (24, theme_a, 0), (28, theme_b, 0),
                                    (32, theme_a, 12), (36, theme_b, 12),
                                    (56, theme_a, 0), (60, theme_b, 0), (64, theme_a, 12), (68, theme_b, 12)):
        phrase(first, theme, transpose)
    phrase(44, theme_slow, 0, velocity=96)
    # Moving pulse width (controller 4): a slow triangle, one step per sixteenth.
    for start, end in ((MAIN_A[0], MAIN_B[1]), (44, 52), (RETURN[0], RETURN[1])):
        for t in range(bar_tick(start), bar_tick(end), STEP):
            phase = (t // STEP) % 64
            value = 16 + (phase if phase < 32 else 64 - phase) * 3
            lead.cc(t, 4, value)

    # Channel vocoder: short "Doziveda" calls on the chord tones, answered by the
    # lead. Each note restarts the spoken sample inside the voice.
    for first in (32, 64):
        for bar in range(first, first + 8):
            chord = chord_of(bar, MAIN_CHORDS)
            if bar % 2 == 0:
                vocoder.note(bar_tick(bar, 0), 7 * STEP, chord[2], 100)
                vocoder.note(bar_tick(bar, 8), 7 * STEP, chord[1], 92)

    # Voice and choir: the spoken title feeds the bus vocoder, whose carrier is the
    # choir's chords.
    for bar in list(range(0, 8, 2)) + list(range(40, 52, 2)):
        voice.note(bar_tick(bar, 0), BAR, 60, 120)
        voice.note(bar_tick(bar + 1, 8), BAR // 2, 62, 120)
    for bar in list(range(0, 8)) + list(range(40, 52)):
        chords = BREAK_CHORDS if in_section(bar, BREAK) else MAIN_CHORDS
        for n in chord_of(bar, chords):
            choir.note(bar_tick(bar), BAR - GRID, n - 12, 100)

    # Noise riser before the drops, its band-pass sweeping up (controller 10), and a
    # crash on each drop.
    for first in (12, 52):
        fx.note(bar_tick(first), 4 * BAR - STEP, RISER, 100)
        fx.ramp(bar_tick(first), bar_tick(first + 4) - STEP, 10, 10, 120)
    for bar in (16, 32, 56, 72):
        fx.note(bar_tick(bar), 2 * BAR, CRASH, 110)

    # The plain voice: the title once before each drop, the signature at the end.
    signature.note(bar_tick(15, 8), BAR // 2, 60, 110)
    signature.note(bar_tick(55, 8), BAR // 2, 60, 110)
    signature.note(bar_tick(80, 0), 2 * BAR, 72, 110)

    # Gated strings: sustained chords chopped into sixteenths by a synced tremolo.
    for bar in list(range(MAIN_B[0], MAIN_B[1])) + list(range(64, 72)):
        for n in chord_of(bar, MAIN_CHORDS):
            strings.note(bar_tick(bar), BAR - GRID, n + 12, 84)

    # Zaps: falling-ramp blips on the offbeat of every second bar.
    for bar in list(range(MAIN_A[0], MAIN_B[1], 2)) + list(range(RETURN[0], RETURN[1], 2)):
        zap.note(bar_tick(bar + 1, 14), STEP, 84, 90)

    # Drum bus (bus 0): a low-pass that opens through the build and the breakdown's
    # return, and closes in the ending (controller 18: cutoff, 26: gate on/off); its
    # reverb is gated on for the rolls and the ending (controller 30).
    kick.cc(bar_tick(0), 26, 0)
    kick.cc(bar_tick(0), 30, 0)
    kick.cc(bar_tick(BUILD[0]), 26, 127)
    kick.ramp(bar_tick(BUILD[0]), bar_tick(BUILD[1]) - STEP, 18, 24, 127, every=2 * STEP)
    kick.cc(bar_tick(14), 30, 127)
    kick.cc(bar_tick(MAIN_A[0]), 26, 0)
    kick.cc(bar_tick(MAIN_A[0]), 30, 0)
    kick.cc(bar_tick(48), 26, 127)
    kick.ramp(bar_tick(48), bar_tick(56) - STEP, 18, 16, 127, every=2 * STEP)
    kick.cc(bar_tick(54), 30, 127)
    kick.cc(bar_tick(RETURN[0]), 26, 0)
    kick.cc(bar_tick(RETURN[0]), 30, 0)
    kick.cc(bar_tick(72), 26, 127)
    kick.cc(bar_tick(72), 30, 127)
    kick.ramp(bar_tick(72), bar_tick(80), 18, 127, 20, every=2 * STEP)
    # The drum bus gain (controller 14) rides the loud passages a little lower
    # through the four-bar phrases where kick, snare, pluck and lead peak together,
    # so that the master stays below -1 dBTP; back at full gain for the ending.
    for bar, value in ((20, 110), (24, 114), (28, 127), (32, 118), (36, 121), (40, 127),
                       (52, 104), (56, 116), (60, 125), (64, 99), (68, 121), (72, 127)):
        kick.cc(bar_tick(bar), 14, value)
    # Bus gains (controllers 14 and 15): in the ending the drum bus fades over its
    # last two bars and the space bus lets its echoes recede.
    kick.ramp(bar_tick(78), bar_tick(80), 14, 127, 40, every=2 * STEP)
    kick.ramp(bar_tick(76), bar_tick(84), 15, 127, 50, every=4 * STEP)

    return [tracks[name] for name in tracks]


# ---------------------------------------------------------------- checks and output

def delta_table(tracks):
    """The distinct gaps the song image needs, per channel and list as it stores them."""
    lists = {}
    for t in tracks:
        for tick, order, data in t.events:
            kind = data[0] & 0xF0
            key = (t.channel, "on" if kind == 0x90 else "off" if kind == 0x80 else ("cc", data[1]))
            lists.setdefault(key, []).append(tick)
    gaps = set()
    for ticks in lists.values():
        previous = 0
        for tick in sorted(ticks):
            gaps.add(tick - previous)
            previous = tick
    return gaps


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track_chunk(name, events):
    body = bytearray(b"\x00\xff\x03" + var_len(len(name)) + name.encode())
    now = 0
    for tick, order, data in sorted(events, key=lambda e: (e[0], e[1])):
        body += var_len(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def main():
    tracks = compose()
    count = sum(len(t.events) for t in tracks)
    for t in tracks:
        for tick, _, _ in t.events:
            assert (tick % GRID == 0 or t.name == "Kick") and tick <= BARS * BAR, (t.name, tick)
    gaps = delta_table(tracks)
    assert count < 65535, count
    assert len(gaps) <= 256, len(gaps)

    tempo = 60_000_000 // BPM
    conductor = [
        (0, 0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")),
        (0, 0, b"\xff\x58\x04\x04\x02\x18\x08"),
        (BARS * BAR, 0, b"\xff\x01\x03end"),  # marks the end of the tail
    ]
    chunks = [track_chunk("Doziveda", conductor)]
    chunks += [track_chunk(t.name, t.events) for t in tracks]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TICKS_PER_QUARTER)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "doziveda.mid")
    with open(path, "wb") as f:
        f.write(header + b"".join(chunks))
    seconds = BARS * 4 * 60 / BPM
    print(f"{path}: {len(tracks)} parts, {count} events, {len(gaps)} distinct gaps, "
          f"{BARS} bars = {seconds:.1f} s")


if __name__ == "__main__":
    main()
