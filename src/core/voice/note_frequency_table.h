// NoteFrequencyTable: the frequency in Hz of every MIDI note, an iterated
// single-precision product from 8.1758 Hz by 1.0594631 per semitone (entry 60 =
// 261.62634, 69 = 440.00146, 127 = 12543.93). The same for every synthesiser, so it
// is built once, at compile time.
#pragma once

namespace doziveda {

inline constexpr int kNoteCount = 128;

struct NoteFrequencyTableData {
    float hz[kNoteCount];
};

constexpr NoteFrequencyTableData makeNoteFrequencyTable() {
    NoteFrequencyTableData table{};
    float hz = 8.1758f;
    for (float& entry : table.hz) {
        entry = hz;
        hz = hz * 1.0594631f;  // stored as float before the next step
    }
    return table;
}

inline constexpr NoteFrequencyTableData kNoteFrequencyTable = makeNoteFrequencyTable();
inline constexpr const float (&noteFrequencyTable)[kNoteCount] = kNoteFrequencyTable.hz;

}  // namespace doziveda
