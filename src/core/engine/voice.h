// Voice: one sounding note of a channel, with its private patch copy and its place
// in the channel's voice list (head = most recently started, tail = next taken).
#pragma once

#include <cstdint>

#include "engine/patch.h"
#include "foundation/render_block.h"

namespace doziveda {

struct Voice {
    Voice* nextVoice;  // toward the tail; null at the tail
    Voice* prevVoice;  // toward the head; null at the head
    int32_t note;
    float velocity;  // note-on velocity / 128
    uint8_t noteOnPending;
    uint8_t noteOffPending;
    uint8_t sounding;
    uint8_t legato;
    Patch patch;

    // template may be the voice's own patch, meaning the copy is kept.
    void startNote(int32_t n, float noteVelocity, const Patch& source) {
        note = n;
        velocity = noteVelocity;
        noteOnPending = 1;
        noteOffPending = 0;
        sounding = 1;
        legato = 0;
        if (&source != &patch) patch = source;
        patch.restartOscillators();
    }

    void retrigger(int32_t n) {
        note = n;
        noteOffPending = 0;
        sounding = 1;
        legato = 1;
    }

    void releaseNote() { noteOffPending = 1; }

    VoiceNote playing() const { return {note, velocity, noteOnPending, noteOffPending, legato}; }
};

}  // namespace doziveda
