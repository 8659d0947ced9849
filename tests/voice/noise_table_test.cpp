// The noise table: 2048 draws from seed 0, scaled by 10 and clipped to -1..1, built
// at compile time.
#include "voice/noise_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace doziveda {
namespace {

TEST(NoiseTable, FirstEntriesAndShare) {
    const float want[12] = {-1, -1, 1, -1, -1, -1, -1, 1, -1, 1, -1, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(noiseTable[i], want[i]) << "entry " << i;
    EXPECT_NEAR(noiseTable[15], -0.282296f, 1e-6f);
    int inside = 0;
    for (float v : noiseTable) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        if (v > -1.0f && v < 1.0f) ++inside;
    }
    EXPECT_EQ(inside, 216);
}

// The compiler's constant folding must round exactly as the machine does: the same
// construction run at run time (through volatile, so it cannot be folded) gives the
// same bits, and the generator's state after it is the seed playback starts from.
TEST(NoiseTable, CompileTimeTableEqualsRunTimeConstruction) {
    volatile uint32_t start = 0;
    RandomGenerator random{start};
    for (int i = 0; i < kNoiseTableSize; ++i) {
        volatile float scale = 10.0f;
        float v = random.randomBetween(-1.0f, 1.0f) * scale;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        ASSERT_EQ(std::memcmp(&v, &noiseTable[i], sizeof v), 0) << "entry " << i;
    }
    EXPECT_EQ(random.seed, kSeedAfterNoiseTable);
}

}  // namespace
}  // namespace doziveda
