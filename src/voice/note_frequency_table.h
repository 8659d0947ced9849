// NoteFrequencyTable: the frequency in Hz of every MIDI note, an iterated
// single-precision product from 8.1758 Hz by 1.0594631 per semitone (entry 60 =
// 261.62634, 69 = 440.00146, 127 = 12543.93).
#pragma once

namespace doziveda {

inline constexpr int kNoteCount = 128;
inline float noteFrequencyTable[kNoteCount];

// Fills the table; filling it again gives the same values.
inline void buildNoteFrequencyTable() {
    float hz = 8.1758f;
    for (int n = 0; n < kNoteCount; ++n) {
        noteFrequencyTable[n] = hz;
        hz = hz * 1.0594631f;  // stored as float before the next step
    }
}

}  // namespace doziveda
