// Lfo: shapes from reset, the two-cycle period, the falling ramp, the pulse
// threshold, glide, and the one generator draw per phase wrap.
#include "voice/lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace doziveda {
namespace {

// The generator every step in this file draws from.
RandomGenerator rng{0};

Lfo makeLfo(int32_t shape, float rate) {
    Lfo lfo{};
    lfo.init();
    lfo.shape = shape;
    lfo.rate = rate;
    return lfo;
}

// Number of generator draws between two seeds (at most `limit`), or -1.
int drawsBetween(uint32_t from, uint32_t to, int limit = 64) {
    const uint32_t saved = rng.seed;
    rng.seed = from;
    int draws = -1;
    for (int n = 0; n <= limit; ++n) {
        if (rng.seed == to) {
            draws = n;
            break;
        }
        rng.randomInt15();
    }
    rng.seed = saved;
    return draws;
}

// Reset restarts a running Lfo: phase 0, polarity +1, output 0.
TEST(Lfo, FirstValueAfterReset) {
    struct Case {
        int32_t shape;
        float want;
    };
    const Case cases[] = {
        {kShapeTriangle, 1.0f},
        {kShapeSaw, -1.0f},
        {kShapeSoftSquare, 0.95f},
        {kShapeFallingRamp, -0.1f},
        {5, 1e-20f},  // other shapes hold the reset output
        {99, 1e-20f},
    };
    for (const Case& c : cases) {
        Lfo lfo = makeLfo(c.shape, 0.1f);
        for (int i = 0; i < 37; ++i) lfo.step(rng);
        lfo.reset();
        lfo.step(rng);
        EXPECT_EQ(lfo.output, c.want) << "shape " << c.shape;
    }
}

TEST(Lfo, TriangleAtQuarterRate) {
    rng.seed = 0;
    Lfo lfo = makeLfo(kShapeTriangle, 0.25f);
    lfo.reset();
    // "0" is the 1e-20 guard on an exact zero.
    const float want[] = {1.0f, 0.5f, 1e-20f, -0.5f, -1.0f, -0.5f, 1e-20f, 0.5f, 1.0f};
    for (float w : want) {
        lfo.step(rng);
        EXPECT_EQ(lfo.output, w);
    }
    EXPECT_EQ(drawsBetween(0, rng.seed), 2);  // wraps after steps 4 and 8
}

TEST(Lfo, EveryWrapDrawsOneNumberWhateverTheShape) {
    for (int32_t shape : {0, 1, 2, 3, 4, 5, 7, 42}) {
        rng.seed = 0;
        Lfo lfo = makeLfo(shape, 0.25f);
        for (int i = 0; i < 12; ++i) lfo.step(rng);
        EXPECT_EQ(drawsBetween(0, rng.seed), 3) << "shape " << shape;
    }
}

// A rate of 1 or more wraps once per step and leaves the phase growing, so the
// periodic shapes leave -1..1.
TEST(Lfo, RateAboveOneWrapsOncePerStep) {
    rng.seed = 0;
    Lfo lfo = makeLfo(kShapeTriangle, 1.5f);
    const float phases[] = {0.5f, 1.0f, 1.5f, 2.0f};
    for (float p : phases) {
        lfo.step(rng);
        EXPECT_EQ(lfo.phase, p);
    }
    EXPECT_EQ(drawsBetween(0, rng.seed), 4);
    lfo.step(rng);
    EXPECT_GT(std::fabs(lfo.output), 1.0f);
}

TEST(Lfo, FallingRampFallsWithoutBound) {
    Lfo lfo = makeLfo(kShapeFallingRamp, 0.001f);
    lfo.reset();
    lfo.step(rng);
    EXPECT_EQ(lfo.output, -0.001f);
    lfo.step(rng);
    EXPECT_EQ(lfo.output, -0.002f);
    float previous = lfo.output;
    for (int n = 3; n <= 3000; ++n) {
        lfo.step(rng);
        ASSERT_LT(lfo.output, previous) << "step " << n;
        previous = lfo.output;
    }
    EXPECT_NEAR(lfo.output, -3.0f, 1e-3f);
}

// SmoothRandom moves linearly from the value drawn at one wrap to the next.
TEST(Lfo, SmoothRandomInterpolatesBetweenDraws) {
    rng.seed = 0;
    const float t1 = rng.randomBetween(-1.0f, 1.0f);
    const float t2 = rng.randomBetween(-1.0f, 1.0f);
    rng.seed = 0;
    Lfo lfo = makeLfo(kShapeSmoothRandom, 0.25f);
    std::vector<float> out;
    for (int i = 0; i < 10; ++i) {
        lfo.step(rng);
        out.push_back(lfo.output);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 1e-20f) << "step " << i + 1;  // 0 to 0, then 0 at phase 0
    EXPECT_EQ(out[5], t1 * 0.25f);
    EXPECT_EQ(out[6], t1 * 0.5f);
    EXPECT_EQ(out[7], t1 * 0.75f);
    EXPECT_EQ(out[8], t1);
    EXPECT_EQ(out[9], 0.75f * t1 + t2 * 0.25f);
}

// With threshold 0 the pulse follows the polarity like SoftSquare, except at a step
// after a wrap that left the phase at exactly 0.
TEST(Lfo, SoftPulseWithThresholdZeroFollowsSoftSquare) {
    Lfo square = makeLfo(kShapeSoftSquare, 0.1f);
    Lfo pulse = makeLfo(kShapeSoftPulse, 0.1f);
    square.step(rng);
    pulse.step(rng);  // sets the pulse target once
    square.reset();
    pulse.reset();
    for (int n = 0; n < 200; ++n) {
        square.step(rng);
        pulse.step(rng);
        ASSERT_EQ(pulse.output, square.output) << "step " << n;
    }

    Lfo exactSquare = makeLfo(kShapeSoftSquare, 0.25f);
    Lfo exactPulse = makeLfo(kShapeSoftPulse, 0.25f);
    exactSquare.step(rng);
    exactPulse.step(rng);
    exactSquare.reset();
    exactPulse.reset();
    for (int n = 0; n < 4; ++n) {
        exactSquare.step(rng);
        exactPulse.step(rng);
    }
    ASSERT_EQ(exactPulse.phase, 0.0f);
    ASSERT_EQ(exactPulse.polarity, -1.0f);
    const float before = exactPulse.output;
    exactSquare.step(rng);
    exactPulse.step(rng);
    EXPECT_LT(exactSquare.output, before);
    EXPECT_GT(exactPulse.output, before);
}

TEST(Lfo, SoftPulseWithThresholdOneRisesForGood) {
    Lfo lfo = makeLfo(kShapeSoftPulse, 0.1f);
    lfo.pulseThreshold = 1.0f;
    float previous = -1.0f;
    for (int n = 0; n < 200; ++n) {
        lfo.step(rng);
        ASSERT_GE(lfo.output, previous) << "step " << n;
        previous = lfo.output;
    }
    EXPECT_GT(lfo.output, 0.99f);
}

// Glide with coefficient 0 keeps the current rate (a legato note without glide);
// a coefficient of 0.5 covers half the remaining distance per step.
TEST(Lfo, Glide) {
    Lfo lfo = makeLfo(kShapeTriangle, 0.3f);
    lfo.currentRate = 0.1f;
    lfo.glideOn = 1;
    lfo.glideCoeff = 0.0f;
    for (int n = 0; n < 3; ++n) {
        lfo.step(rng);
        EXPECT_EQ(lfo.currentRate, 0.1f);
    }
    EXPECT_NEAR(lfo.phase, 0.3f, 1e-6f);

    lfo.glideCoeff = 0.5f;
    lfo.step(rng);
    EXPECT_NEAR(lfo.currentRate, 0.2f, 1e-7f);
    lfo.step(rng);
    EXPECT_NEAR(lfo.currentRate, 0.25f, 1e-7f);
}

}  // namespace
}  // namespace doziveda
