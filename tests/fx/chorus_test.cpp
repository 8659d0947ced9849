// Chorus: the shortest delay, the start of the sweep, confinement of the delays to
// the 4096-frame line, and the frozen state of a chorus that is off.
#include "fx/chorus.h"

#include "voice/noise_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace doziveda {
namespace {

class ChorusTest : public testing::Test {
protected:
    void SetUp() override {
        chorus = std::make_unique<Chorus>();  // line last: overruns leave the object
        chorus->init();
        chorus->enabled = 1;
        chorus->wet = 1.0f;
    }

    void run(std::vector<float>& signal) {
        for (size_t at = 0; at < signal.size(); at += 256) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, signal.size() - at));
            chorus->process(signal.data() + at, signal.data() + at, n, random);
        }
    }

    std::unique_ptr<Chorus> chorus;
    RandomGenerator random{kSeedAfterNoiseTable};
};

// Both delays 0 still delay by one frame (the 16/44100 offset adds 1.486 frames).
TEST_F(ChorusTest, ZeroDelaysAddThePreviousInput) {
    std::vector<float> in(700);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * static_cast<float>(i)) + 0.01f;
    std::vector<float> out = in;
    run(out);
    EXPECT_EQ(out[0], in[0]);
    for (size_t i = 1; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] + in[i - 1]) << "frame " << i;
}

// The sweep starts at v = +1, that is at delayB, and moves slowly toward delayA.
TEST_F(ChorusTest, SweepStartsAtDelayB) {
    struct Case {
        float delayA, delayB;
        size_t earliest, latest;  // frame of the first echo of an impulse at 0
    };
    const Case cases[] = {{0.0f, 0.25f, 1010, 1025}, {0.25f, 0.0f, 1, 1}};
    for (const Case& c : cases) {
        SetUp();
        chorus->delayA = c.delayA;
        chorus->delayB = c.delayB;
        std::vector<float> signal(2000, 0.0f);
        signal[0] = 1.0f;
        run(signal);
        size_t echo = 1;
        while (echo < signal.size() && signal[echo] == 0.0f) ++echo;
        EXPECT_GE(echo, c.earliest) << "delayA " << c.delayA << " delayB " << c.delayB;
        EXPECT_LE(echo, c.latest) << "delayA " << c.delayA << " delayB " << c.delayB;
    }
}

// Whatever the delays, every read comes from the line: the added part of the
// output is an earlier input (whole numbers 1..256 here) or 0.
TEST_F(ChorusTest, DelaysOutsideTheLineAreConfined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float delayA, delayB;
    };
    const Case cases[] = {{0.9996f, 0.9996f}, {1.0f, 1.0f}, {2.0f, 2.0f},  {1e30f, 1e30f}, {inf, inf},
                          {-0.5f, -0.5f},     {-1e30f, 1e30f}, {-inf, 0.5f}, {nan, nan},     {0.3f, nan}};
    for (const Case& c : cases) {
        SetUp();
        chorus->delayA = c.delayA;
        chorus->delayB = c.delayB;
        for (int slice = 0; slice < 40; ++slice) {
            std::vector<float> signal(256);
            for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i + 1);
            const std::vector<float> in = signal;
            run(signal);
            for (size_t i = 0; i < signal.size(); ++i) {
                const float added = signal[i] - in[i];
                ASSERT_TRUE(added == std::floor(added) && added >= 0.0f && added <= 256.0f)
                    << "delays " << c.delayA << ", " << c.delayB << " slice " << slice << " frame " << i;
            }
        }
    }
}

TEST_F(ChorusTest, DisabledLeavesBufferAndSweep) {
    chorus->delayA = 0.1f;
    chorus->delayB = 0.2f;
    std::vector<float> warm(1000, 0.5f);
    run(warm);
    const Lfo lfo = chorus->lfo;
    const int32_t writeSlot = chorus->writeSlot;
    chorus->enabled = 0;
    std::vector<float> signal(512, 0.75f);
    run(signal);
    EXPECT_EQ(signal, std::vector<float>(512, 0.75f));
    EXPECT_EQ(chorus->writeSlot, writeSlot);
    EXPECT_EQ(chorus->lfo.phase, lfo.phase);
    EXPECT_EQ(chorus->lfo.output, lfo.output);
}

}  // namespace
}  // namespace doziveda
