// The synthesiser's pseudo-random generator: its sequence is part of every song's sound.
#include "voice/random_generator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace doziveda {
namespace {

TEST(RandomGenerator, SequenceFromSeedZero) {
    RandomGenerator random{0};
    const int32_t want[] = {38, 7719, 21238, 2437, 8855, 11797};
    for (int32_t w : want) EXPECT_EQ(random.randomInt15(), w);
}

// The seed from which the next draw gives r, searching forward from 0.
uint32_t seedBefore(int32_t r) {
    RandomGenerator random{0};
    for (int n = 0; n < (1 << 22); ++n) {
        const uint32_t before = random.seed;
        if (random.randomInt15() == r) return before;
    }
    ADD_FAILURE() << "no draw of " << r;
    return 0;
}

// The ends are reached exactly: r = 0 gives a and r = 32767 gives b once rounded to
// float, which holds only because the products run in double.
TEST(RandomGenerator, BetweenReachesBothEnds) {
    struct Case {
        int32_t r;
        float a, b, want;
    };
    const Case cases[] = {
        {0, -1.0f, 1.0f, -1.0f},   {32767, -1.0f, 1.0f, 1.0f}, {32767, 0.25f, 0.75f, 0.75f},
        {32767, 0.0f, 1.0f, 1.0f}, {0, 0.3f, 0.7f, 0.3f},
    };
    for (const Case& c : cases) {
        RandomGenerator random{seedBefore(c.r)};
        EXPECT_EQ(random.randomBetween(c.a, c.b), c.want) << "r " << c.r << " over " << c.a << ".." << c.b;
    }
}

}  // namespace
}  // namespace doziveda
