// MasterEq: the split coefficients, the three-frame delay of the unit-gain sum, and
// the DC gain carried by the low band.
#include "fx/master_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace doziveda {
namespace {

TEST(MasterEq, SetupClearsStateAndSetsCoefficients) {
    MasterEq eq{};
    eq.lowStages[2] = 0.5f;
    eq.highStages[0] = -0.25f;
    eq.history3 = 0.75f;
    eq.lowGain = 1.2f;
    eq.setup(400.0f, 7000.0f);
    EXPECT_NEAR(eq.lowCoef, 0.0569826, 5e-8);
    EXPECT_NEAR(eq.highCoef, 0.9565079, 1e-7);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(eq.lowStages[s], 0.0f);
        EXPECT_EQ(eq.highStages[s], 0.0f);
    }
    EXPECT_EQ(eq.history1, 0.0f);
    EXPECT_EQ(eq.history2, 0.0f);
    EXPECT_EQ(eq.history3, 0.0f);
    EXPECT_EQ(eq.lowGain, 1.0f);
    EXPECT_EQ(eq.midGain, 1.0f);
    EXPECT_EQ(eq.highGain, 1.0f);
}

// With unit gains the three bands sum back to the input three frames late (apart
// from float rounding).
TEST(MasterEq, UnitGainsDelayByThreeFrames) {
    MasterEq eq{};
    eq.setup(400.0f, 7000.0f);
    std::minstd_rand rng(11);
    std::vector<float> in(1024);
    for (float& s : in) s = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 1e-3f;
    std::vector<float> out = in;
    for (size_t at = 0; at < out.size(); at += 256) eq.process(out.data() + at, out.data() + at, 256);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6f) << "frame " << i;
    for (size_t i = 3; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - 3], 1e-6f) << "frame " << i;
}

// With the synthesiser's gains (1.2, 0.9, 1.3) a constant settles at 1.2 times its
// value: the low band carries it all.
TEST(MasterEq, ConstantSettlesAtTheLowGain) {
    for (float level : {0.5f, -0.25f}) {
        MasterEq eq{};
        eq.setup(400.0f, 7000.0f);
        eq.lowGain = 1.2f;
        eq.midGain = 0.9f;
        eq.highGain = 1.3f;
        std::vector<float> in(8192, level), out(8192);
        for (size_t at = 0; at < in.size(); at += 256) eq.process(in.data() + at, out.data() + at, 256);
        EXPECT_NEAR(out.back(), 1.2f * level, 1e-6f) << "level " << level;
    }
}

}  // namespace
}  // namespace doziveda
