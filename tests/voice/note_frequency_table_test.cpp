// The note table is an iterated single-precision product: each entry is rounded
// to float before the next multiplication, which the figures below depend on. It
// is built at compile time.
#include "voice/note_frequency_table.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(NoteFrequencyTable, Entries) {
    struct Case {
        int note;
        float hz;
    };
    const Case cases[] = {{0, 8.1758f}, {60, 261.62634f}, {69, 440.00146f}, {127, 12543.93f}};
    for (const Case& c : cases) EXPECT_EQ(noteFrequencyTable[c.note], c.hz) << "note " << c.note;
}

// The compiler's constant folding must round as the machine does: the same
// product run at run time (through volatile, so it cannot be folded) gives the
// same bits.
TEST(NoteFrequencyTable, CompileTimeTableEqualsRunTimeProduct) {
    volatile float step = 1.0594631f;
    float hz = 8.1758f;
    for (int n = 0; n < kNoteCount; ++n) {
        EXPECT_EQ(noteFrequencyTable[n], hz) << "note " << n;
        hz = hz * step;
    }
}

}  // namespace
}  // namespace doziveda
