#!/usr/bin/env python3
"""Usage: live_songs.py KIND OUT [BASE PART | MIDI] [own]

Song texts for the live host's tests, all with the same three instruments (channel 0
the lead preset, 1 the bass preset, 2 a plain triangle with a quick release), and
with "own" the song's own part: a triangle note on channel 2 every half second.
  bare OUT [own]       960 ticks a second: what `live` plays
  written OUT BASE PART [own]   a tick a frame, with PART's events (lines "OFFSET
                       STATUS D1 D2") at song frame BASE + OFFSET, as the live host's
                       General MIDI input turns them into engine events (volume 7 ->
                       level 13), and the song's own notes at their frames
  imported OUT MIDI [own]   960 ticks a second, with the MIDI file imported by [[midi]]
"""
import sys

CHANNELS = {
    0: ['use = "lead"'],
    1: ['use = "bass"'],
    2: ['enabled = true', 'polyphony = 4', 'pan = 0.5', 'volume = 1.0', 'level = 0.8'],
}
TRIANGLE = ['[channel.2.patches.0.oscillators.0]', 'flags = ["enabled"]', 'waveform = "triangle"',
            'attack = 1.0', 'decay = 0.5', 'sustain = 0.6', 'release = 0.9', 'level = 0.5']


def events(base, part):
    lists = {}
    for line in open(part):
        if not line.strip():
            continue
        offset, status, d1, d2 = map(int, line.split())
        ch, kind, tick = status & 15, status & 0xF0, base + offset
        if kind == 0x90:
            lists.setdefault(ch, {}).setdefault('note_on', []).append('[%d, %d, %d]' % (tick, d1, d2))
        elif kind == 0x80:
            lists.setdefault(ch, {}).setdefault('note_off', []).append('[%d, %d]' % (tick, d1))
        elif kind == 0xB0 and d1 == 7:
            level = (d2 * 127 + 63) // 127  # volume x expression 127 / 127
            lists.setdefault(ch, {}).setdefault('controllers', []).append('[%d, 13, %d]' % (tick, level))
    return lists


SAMPLES_PER_TICK = 44100 / 960


def own_notes(lists, frames):
    """The song's own notes (ticks of 960 a second), at frames when frames is true."""
    for k in range(20):
        on, off, note = 480 * k, 480 * k + 240, (60, 64, 67)[k % 3]
        if frames:
            on, off = int(on * SAMPLES_PER_TICK), int(off * SAMPLES_PER_TICK)
        lists.setdefault(2, {}).setdefault('note_on', []).append('[%d, %d, 90]' % (on, note))
        lists.setdefault(2, {}).setdefault('note_off', []).append('[%d, %d]' % (off, note))


def main():
    args = sys.argv[1:]
    own = args[-1] == 'own'
    if own:
        args = args[:-1]
    kind, out = args[0], args[1]
    lines = ['[song]', 'samples_per_tick = 1' if kind == 'written' else 'ticks_per_second = 960']
    lists = events(int(args[2]), args[3]) if kind == 'written' else {}
    if own:
        own_notes(lists, kind == 'written')
    for ch, keys in CHANNELS.items():
        lines.append('[channel.%d]' % ch)
        lines += keys
        for key, items in lists.get(ch, {}).items():
            lines.append('%s = [%s]' % (key, ', '.join(items)))
    lines += TRIANGLE
    if kind == 'imported':
        lines += ['[[midi]]', 'file = "%s"' % args[2]]
    open(out, 'w').write('\n'.join(lines) + '\n')


main()
