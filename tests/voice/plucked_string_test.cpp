// PluckedString: the first output of a fresh note, the recirculating average, the
// one generator draw per sample and the confinement of the period to the line.
#include "voice/plucked_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace doziveda {
namespace {

// The generator every step in this file draws from.
RandomGenerator rng{0};

class PluckedStringTest : public testing::Test {
protected:
    void SetUp() override {
        string = std::make_unique<PluckedString>();  // line last: overruns leave the object
        string->excite();
    }

    std::unique_ptr<PluckedString> string;
};

// A fresh note (period 0) outputs line[0] first and uses the requested period from
// the second step on. With mix 0.5 every new value is the mean of two neighbours;
// the line starts -1, -1, 1.
TEST_F(PluckedStringTest, FreshNoteWithPeriodThree) {
    rng.seed = 777;
    string->period = 0.0f;
    string->targetPeriod = 3.0f;
    string->mix = 0.5f;
    const float wantOutput[] = {-1.0f, 1.0f, -1.0f, 0.0f, 0.0f, -0.5f};
    const uint32_t wantIndex[] = {0, 1, 2, 0, 1, 2};
    for (int n = 0; n < 6; ++n) {
        string->step(rng);
        EXPECT_EQ(string->output, wantOutput[n]) << "step " << n;
        EXPECT_EQ(string->writeIndex, wantIndex[n]) << "step " << n;
    }
    // One draw per step even though mix 0.5 makes the weight constant.
    const uint32_t after = rng.seed;
    rng.seed = 777;
    for (int n = 0; n < 6; ++n) rng.randomInt15();
    EXPECT_EQ(after, rng.seed);
}

// The drawn weight w scales the sample being overwritten: (1 - w) * next + w * it.
TEST_F(PluckedStringTest, RandomWeightOrder) {
    string->period = 100.0f;
    string->targetPeriod = 100.0f;
    string->mix = 0.0f;
    for (uint32_t seed : {1u, 99u, 123456u}) {
        rng.seed = seed;
        const float w = rng.randomBetween(0.0f, 1.0f);
        rng.seed = seed;
        const uint32_t at = string->writeIndex + 1;
        const float here = string->line[at];
        const float next = string->line[at + 1];
        string->step(rng);
        EXPECT_EQ(string->line[at], (1.0f - w) * next + w * here) << "seed " << seed;
    }
}

// The line holds 2048 samples; no requested period, however large, negative or
// NaN, may address outside it.
TEST_F(PluckedStringTest, PeriodIsConfinedToTheLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float period : {2047.9f, 2048.0f, 2048.5f, 3000.0f, 10000.0f, 1e30f, inf, nan, -5.0f, -inf, 0.5f}) {
        string->excite();
        string->period = period;
        string->targetPeriod = period;
        string->mix = 0.0f;
        for (int n = 0; n < 5000; ++n) {
            string->step(rng);
            ASSERT_LT(string->writeIndex, PluckedString::kLineLength) << "period " << period;
            ASSERT_LE(std::fabs(string->output), 1.0f) << "period " << period;
        }
    }
}

TEST_F(PluckedStringTest, GlideWithCoefficientZeroKeepsThePeriod) {
    string->period = 50.0f;
    string->targetPeriod = 80.0f;
    string->glideOn = 1;
    string->glideCoeff = 0.0f;
    for (int n = 0; n < 10; ++n) string->step(rng);
    EXPECT_EQ(string->period, 50.0f);
    string->glideOn = 0;
    string->step(rng);
    EXPECT_EQ(string->period, 80.0f);
}

}  // namespace
}  // namespace doziveda
