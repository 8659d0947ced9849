// Delay: echo timing and level, the output mix, confinement of the delay time to
// the one-second line, and the frozen state of a delay that is off.
#include "fx/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace doziveda {
namespace {

class DelayTest : public testing::Test {
protected:
    void SetUp() override {
        delay = std::make_unique<Delay>();
        delay->init();
        delay->enabled = 1;
    }

    void set(float time, float feedback, float mix) {
        delay->time = time;
        delay->feedback = feedback;
        delay->mix = mix;
    }

    // In place, in slices of 256 frames as the chains call it.
    void run(std::vector<float>& signal) {
        for (size_t at = 0; at < signal.size(); at += 256) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, signal.size() - at));
            delay->process(signal.data() + at, signal.data() + at, n);
        }
    }

    std::vector<float> impulseResponse(size_t frames) {
        std::vector<float> signal(frames, 0.0f);
        signal[0] = 1.0f;
        run(signal);
        return signal;
    }

    std::unique_ptr<Delay> delay;  // 176 KB
};

using Echoes = std::vector<std::pair<size_t, float>>;

// The echo repeats every time x 44100 frames; time 0 (and 1) repeat after a full
// line, and feedback 0 gives no echo at all.
TEST_F(DelayTest, EchoTiming) {
    struct Case {
        float time, feedback;
        Echoes echoes;  // every frame not listed is silent
    };
    const Case cases[] = {
        {0.5f, 0.5f, {{0, 1.0f}, {22050, 0.5f}, {44100, 0.25f}, {66150, 0.125f}}},
        {0.25f, 0.5f, {{0, 1.0f}, {11025, 0.5f}, {22050, 0.25f}, {33075, 0.125f}, {44100, 0.0625f}, {55125, 0.03125f},
                       {66150, 0.015625f}}},
        {0.0f, 0.5f, {{0, 1.0f}, {44100, 0.5f}}},
        {1.0f, 0.5f, {{0, 1.0f}, {44100, 0.5f}}},
        {0.5f, 0.0f, {{0, 1.0f}}},
    };
    for (const Case& c : cases) {
        SetUp();
        set(c.time, c.feedback, 1.0f);
        const std::vector<float> out = impulseResponse(70000);
        size_t next = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (next < c.echoes.size() && c.echoes[next].first == i) {
                ASSERT_EQ(out[i], c.echoes[next].second) << "time " << c.time << " frame " << i;
                ++next;
            } else {
                ASSERT_LT(std::fabs(out[i]), 1e-18f) << "time " << c.time << " frame " << i;
            }
        }
    }
}

// mix 0 outputs the input unchanged while the line still fills.
TEST_F(DelayTest, MixZeroPassesTheInput) {
    set(0.5f, 0.3f, 0.0f);
    std::vector<float> signal(1000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.01f * static_cast<float>(i));
    const std::vector<float> original = signal;
    run(signal);
    EXPECT_EQ(signal, original);
    for (size_t i = 0; i < original.size(); ++i) ASSERT_EQ(delay->line[i], original[i]) << "slot " << i;
}

// A time outside 0..1 s can never address outside the line.
TEST_F(DelayTest, TimeOutsideTheLineIsConfined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float time : {1.0001f, 1.5f, 1e30f, inf, -1e-6f, -0.5f, -1e30f, -inf, nan}) {
        SetUp();
        set(time, 0.5f, 1.0f);
        const std::vector<float> out = impulseResponse(100000);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), 1.0f) << "time " << time;
        ASSERT_GE(delay->writePos, 0);
        ASSERT_LT(delay->writePos, Delay::kLineLength);
    }
}

TEST_F(DelayTest, DisabledLeavesBufferAndState) {
    set(0.1f, 0.5f, 0.5f);
    std::vector<float> warm(1000, 0.25f);
    run(warm);
    const int32_t writePos = delay->writePos;
    const std::vector<float> line(delay->line, delay->line + Delay::kLineLength);
    delay->enabled = 0;
    std::vector<float> signal(600, 0.75f);
    run(signal);
    EXPECT_EQ(signal, std::vector<float>(600, 0.75f));
    EXPECT_EQ(delay->writePos, writePos);
    EXPECT_EQ(std::vector<float>(delay->line, delay->line + Delay::kLineLength), line);
}

}  // namespace
}  // namespace doziveda
