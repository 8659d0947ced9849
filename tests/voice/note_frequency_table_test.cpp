// The note table is an iterated single-precision product: each entry is rounded
// to float before the next multiplication, which the figures below depend on.
#include "voice/note_frequency_table.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(NoteFrequencyTable, Entries) {
    buildNoteFrequencyTable();
    struct Case {
        int note;
        float hz;
    };
    const Case cases[] = {{0, 8.1758f}, {60, 261.62634f}, {69, 440.00146f}, {127, 12543.93f}};
    for (const Case& c : cases) EXPECT_EQ(noteFrequencyTable[c.note], c.hz) << "note " << c.note;
}

TEST(NoteFrequencyTable, RebuildingGivesTheSameValues) {
    buildNoteFrequencyTable();
    float first[kNoteCount];
    for (int n = 0; n < kNoteCount; ++n) first[n] = noteFrequencyTable[n];
    for (float& hz : noteFrequencyTable) hz = -1.0f;
    buildNoteFrequencyTable();
    for (int n = 0; n < kNoteCount; ++n) EXPECT_EQ(noteFrequencyTable[n], first[n]) << "note " << n;
}

}  // namespace
}  // namespace doziveda
