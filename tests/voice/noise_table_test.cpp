// The noise table: 2048 draws from seed 0, scaled by 10 and clipped to -1..1.
#include "voice/noise_table.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(NoiseTable, FirstEntriesAndShare) {
    buildNoiseTable();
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

// Building restarts the generator from 0, so playback's draws begin after exactly
// 2048 draws whatever the seed was before.
TEST(NoiseTable, BuildRestartsTheGenerator) {
    randomSeed = 0;
    for (int i = 0; i < kNoiseTableSize; ++i) randomInt15();
    const uint32_t after2048 = randomSeed;

    buildNoiseTable();
    float first[kNoiseTableSize];
    for (int i = 0; i < kNoiseTableSize; ++i) first[i] = noiseTable[i];
    randomSeed = 12345;
    buildNoiseTable();
    EXPECT_EQ(randomSeed, after2048);
    for (int i = 0; i < kNoiseTableSize; ++i) ASSERT_EQ(noiseTable[i], first[i]) << "entry " << i;
}

}  // namespace
}  // namespace doziveda
