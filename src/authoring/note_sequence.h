// The step notation for short note sequences in a song text.
//
// A sequence is a string of tokens separated by spaces; each token takes one step:
//   C4  F#3  Bb2  60    a note (by name or MIDI number) starting on this step;
//   C4@90               the same with its own velocity 1 to 127;
//   C4+E4+G4            a chord: several notes starting together;
//   -                   hold: the step before it (a note, a chord or a rest) lasts
//                       one step longer;
//   .  r                a rest;
//   |                   a bar line, for the eye only (takes no step).
// "C3 - . E3 | G3 - - ." is a C of two steps, a rest, an E of one step, then a G of
// three steps and a rest: eight steps.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace doziveda {

struct SequenceNote {
    uint32_t step;   // first step, from 0
    uint32_t steps;  // length in steps, at least 1
    int note;        // 0 to 127
    int velocity;    // 1 to 127
};

struct NoteSequence {
    std::vector<SequenceNote> notes;  // in the order written
    uint32_t steps = 0;               // steps the whole sequence takes
};

// Throws std::invalid_argument naming the token (and its position, from 1) that is
// not understood.
NoteSequence parseNoteSequence(std::string_view text, int defaultVelocity);

}  // namespace doziveda
