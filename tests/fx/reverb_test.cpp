// Reverb: the first echo of an impulse, the comb settings, the two clips and the
// frozen state of a reverb that is off.
#include "fx/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace doziveda {
namespace {

// Each test gets a freshly initialised reverb that is switched on, fully wet at unit wet gain,
// with mid room size and mid damping. Tests that need other settings change them after this.
class ReverbTest : public testing::Test {
protected:
    void SetUp() override {
        reverb = std::make_unique<Reverb>();  // 240 KB
        reverb->init();
        reverb->enabled = 1;
        reverb->mix = 1.0f;
        reverb->wetGain = 1.0f;
        reverb->roomSize = 0.5f;
        reverb->damping = 0.5f;
    }

    // Processes the signal in place in blocks of at most 256 frames, the last block taking the
    // rest. For example, 1000 frames go as 256, 256, 256 and 232.
    void run(std::vector<float>& signal) {
        for (size_t at = 0; at < signal.size(); at += 256) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, signal.size() - at));
            reverb->process(signal.data() + at, signal.data() + at, n);
        }
    }

    std::unique_ptr<Reverb> reverb;
};

// The fixed seed makes every call with the same length return the same samples. rng() % 2001 -
// 1000 spans -1000..1000, so the values run from -scale to +scale in steps of scale/1000.
std::vector<float> noise(size_t frames, float scale) {
    std::minstd_rand rng(3);
    std::vector<float> v(frames);
    for (float& s : v) s = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 1e-3f * scale;
    return v;
}

// Nothing comes out until the shortest comb's first echo: 0.1 at frame 1116, the
// all-passes' direct paths cancelling each other's sign.
TEST_F(ReverbTest, ImpulseFirstEcho) {
    std::vector<float> signal(1200, 0.0f);
    signal[0] = 1.0f;
    run(signal);
    // Before the first echo the output must be below 1e-15 rather than exactly zero, so float
    // residue passes.
    for (size_t i = 0; i < 1116; ++i) ASSERT_LT(std::fabs(signal[i]), 1e-15f) << "frame " << i;
    EXPECT_EQ(signal[1116], 0.1f);
}

// With mix 0 the output must equal the input bit for bit while the combs still run. Each comb's
// first slot holds the first input times 0.1. Its index is 1000 mod its length, which is 1000 for
// every comb, since the shortest is 1116 frames.
TEST_F(ReverbTest, MixZeroPassesTheInputWhileTheStateMoves) {
    reverb->mix = 0.0f;
    std::vector<float> signal = noise(1000, 1.0f);
    const std::vector<float> original = signal;
    run(signal);
    EXPECT_EQ(signal, original);
    for (const CombFilter& comb : reverb->combs) {
        EXPECT_EQ(comb.buffer[0], original[0] * 0.1f);
        EXPECT_EQ(comb.index, 1000 % comb.length);
    }
}

// The expected values follow feedback = 0.7 + 0.28 * roomSize (0.5 gives 0.84), damp = 0.4 *
// damping and undamp = 1 - damp. One silent frame is processed before reading, so the fields are
// checked as process leaves them. The lengths stay the same whatever the settings.
TEST_F(ReverbTest, CombAndAllPassSettings) {
    struct Case {
        float roomSize, damping, feedback, damp, undamp;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.7f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.98f, 0.0f, 1.0f}, {0.5f, 1.0f, 0.84f, 0.4f, 0.6f}};
    const int32_t combLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    const int32_t allPassLengths[4] = {556, 441, 341, 225};
    for (const Case& c : cases) {
        reverb->roomSize = c.roomSize;
        reverb->damping = c.damping;
        float frame = 0.0f;
        reverb->process(&frame, &frame, 1);
        for (int i = 0; i < 8; ++i) {
            const CombFilter& comb = reverb->combs[i];
            EXPECT_EQ(comb.feedback, c.feedback) << "roomSize " << c.roomSize;
            EXPECT_EQ(comb.damp, c.damp) << "damping " << c.damping;
            EXPECT_EQ(comb.undamp, c.undamp) << "damping " << c.damping;
            EXPECT_EQ(comb.length, combLengths[i]);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(reverb->allPasses[i].feedback, 0.5f);
            EXPECT_EQ(reverb->allPasses[i].length, allPassLengths[i]);
        }
    }
}

// Very loud input: the wet clip bounds the output, and the clip of the comb sum
// before the all-passes bounds what a small wet gain lets through.
TEST_F(ReverbTest, LoudInputIsClipped) {
    struct Case {
        float wetGain, bound;
    };
    // A wet gain of 10 or 1 is bounded by the wet clip at 1. A gain of 0.01 stays under 0.9, which
    // only the clip on the comb sum can explain at input levels near 1000.
    const Case cases[] = {{10.0f, 1.0f}, {1.0f, 1.0f}, {0.01f, 0.9f}};
    for (const Case& c : cases) {
        // The fixture's SetUp runs once per test, so each case calls it again to start from a
        // cleared reverb.
        SetUp();
        reverb->wetGain = c.wetGain;
        std::vector<float> signal = noise(20000, 1000.0f);
        run(signal);
        for (size_t i = 0; i < signal.size(); ++i) {
            ASSERT_LE(std::fabs(signal[i]), c.bound) << "wetGain " << c.wetGain << " frame " << i;
        }
    }
}

// After 3000 frames of warm-up the comb and all-pass state is not trivial. Switching off must then
// pass the input through unchanged and leave that state exactly where it was.
TEST_F(ReverbTest, DisabledLeavesBufferAndState) {
    std::vector<float> warm = noise(3000, 1.0f);
    run(warm);
    const float stored = reverb->combs[3].filterStore;
    const int32_t index = reverb->combs[3].index;
    const int32_t passIndex = reverb->allPasses[1].index;
    reverb->enabled = 0;
    std::vector<float> signal = noise(700, 1.0f);
    const std::vector<float> original = signal;
    run(signal);
    EXPECT_EQ(signal, original);
    EXPECT_EQ(reverb->combs[3].filterStore, stored);
    EXPECT_EQ(reverb->combs[3].index, index);
    EXPECT_EQ(reverb->allPasses[1].index, passIndex);
}

}  // namespace
}  // namespace doziveda
