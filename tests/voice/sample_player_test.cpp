// SamplePlayer: read positions per loop mode, interpolation delayed by one step,
// zero outside the data, and confinement of hostile loop points, lengths and rates.
#include "voice/sample_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "voice/note_frequency_table.h"

namespace doziveda {
namespace {

class SamplePlayerTest : public testing::Test {
protected:
    // data: exactly `length` floats on the heap, so a read past either end is a
    // memory error under a sanitizer.
    void start(std::vector<float> samples, int32_t mode, int32_t loopStart, int32_t loopEnd, float increment) {
        data = std::move(samples);
        player = SamplePlayer{};
        player.init();
        player.data = data.data();
        player.length = static_cast<int32_t>(data.size());
        player.loopMode = mode;
        player.loopStart = loopStart;
        player.loopEnd = loopEnd;
        player.targetRate = increment;
        player.prepare();
        player.rewind();
    }

    // Read position of each step.
    std::vector<float> readPositions(int steps) {
        std::vector<float> positions;
        for (int n = 0; n < steps; ++n) {
            player.step();
            positions.push_back(player.previousPosition);
        }
        return positions;
    }

    std::vector<float> outputs(int steps) {
        std::vector<float> out;
        for (int n = 0; n < steps; ++n) {
            player.step();
            out.push_back(player.output);
        }
        return out;
    }

    std::vector<float> data;
    SamplePlayer player;
};

// Inclusive run of whole positions from `from` to `to`, either direction.
void appendRun(std::vector<float>& v, int from, int to) {
    const int dir = to >= from ? 1 : -1;
    for (int p = from;; p += dir) {
        v.push_back(static_cast<float>(p));
        if (p == to) break;
    }
}

std::vector<float> ramp(int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(i + 1));
    return v;
}

TEST_F(SamplePlayerTest, DefaultRateScalePlaysNote60AtRecordedSpeed) {
    SamplePlayer p{};
    p.init();
    EXPECT_NEAR(p.rateScale, 168.561f, 5e-4f);
    EXPECT_EQ(p.rateScale, 44100.0f / noteFrequencyTable[60]);
    EXPECT_EQ(p.direction, 1.0f);
}

TEST_F(SamplePlayerTest, ReadPositionsPerLoopMode) {
    std::vector<float> oneShot, forward, backAndForth;
    appendRun(oneShot, 0, 44);
    appendRun(forward, 0, 19);
    appendRun(forward, 10, 19);
    appendRun(forward, 10, 19);
    appendRun(forward, 10, 14);
    appendRun(backAndForth, 0, 20);
    appendRun(backAndForth, 19, 10);
    appendRun(backAndForth, 10, 20);
    appendRun(backAndForth, 19, 18);
    struct Case {
        int32_t mode;
        const std::vector<float>& want;
    };
    const Case cases[] = {{kLoopOneShot, oneShot},
                          {kLoopForward, forward},
                          {kLoopPingPong, backAndForth},
                          {7, oneShot}};  // unknown modes play once
    for (const Case& c : cases) {
        start(ramp(32), c.mode, 10, 20, 1.0f);
        EXPECT_EQ(readPositions(static_cast<int>(c.want.size())), c.want) << "mode " << c.mode;
    }
}

// The output interpolates at the previous step's position toward the sample under
// the current one.
TEST_F(SamplePlayerTest, InterpolationIsDelayedByOneStep) {
    const std::vector<float> d = {0.5f, -0.25f, 0.75f, 1.0f, -0.125f, 0.3f};
    start(d, kLoopOneShot, 0, 0, 1.0f);
    EXPECT_EQ(outputs(5), (std::vector<float>{d[0], d[0], d[1], d[2], d[3]}));
    start(d, kLoopOneShot, 0, 0, 0.5f);
    EXPECT_EQ(outputs(7), (std::vector<float>{d[0], d[0], (d[0] + d[1]) * 0.5f, d[1], (d[1] + d[2]) * 0.5f, d[2],
                                              (d[2] + d[3]) * 0.5f}));
}

// One-shot at increment 1: data[L-1] is never output, because the step that would
// interpolate from it finds the next index outside the data.
TEST_F(SamplePlayerTest, OneShotStopsBeforeTheLastSample) {
    start(ramp(8), kLoopOneShot, 0, 0, 1.0f);
    const std::vector<float> out = outputs(20);
    EXPECT_EQ(out[7], 7.0f);  // data[6]
    for (int n = 8; n < 20; ++n) EXPECT_EQ(out[n], 0.0f) << "step " << n;
}

// Loop points beyond the data read nothing there: the output is 0 until the loop
// comes back inside.
TEST_F(SamplePlayerTest, LoopBeyondTheDataGivesZero) {
    start(ramp(16), kLoopForward, 4, 100, 1.0f);
    for (int n = 0; n < 300; ++n) {
        const float previous = player.previousPosition;
        player.step();
        if (player.previousPosition >= 16.0f || previous >= 16.0f) {
            EXPECT_EQ(player.output, 0.0f) << "step " << n;
        } else {
            EXPECT_NE(player.output, 0.0f) << "step " << n;
        }
    }
}

TEST_F(SamplePlayerTest, HostileSettingsNeverReadOutsideTheData) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t mode, loopStart, loopEnd, length;
        float increment;
    };
    const Case cases[] = {
        {kLoopForward, 0, big, 16, 1.0f},     {kLoopForward, small, big, 16, 1.0f},
        {kLoopForward, big, small, 16, 3.0f}, {kLoopForward, 10, 5, 16, 1.0f},
        {kLoopForward, 0, 0, 16, 1.0f},       {kLoopForward, 0, 8, 16, -1.0f},
        {kLoopForward, 0, 8, 16, 1e30f},      {kLoopForward, 0, 8, 16, -1e30f},
        {kLoopPingPong, 10, -5, 16, 1.0f},    {kLoopPingPong, small, big, 16, 1e30f},
        {kLoopPingPong, 0, 8, 16, inf},       {kLoopPingPong, -40, 40, 16, 0.7f},
        {kLoopPingPong, 6, 6, 16, 0.3f},      {kLoopOneShot, 0, 0, 16, nan},
        {kLoopOneShot, 0, 0, 16, -1.0f},      {kLoopOneShot, 0, 0, 16, -0.3f},
        {kLoopForward, 0, 8, -3, 1.0f},       {kLoopPingPong, 0, 8, 0, 1.0f},
        {kLoopOneShot, 0, 0, small, 1.0f},    {kLoopForward, 2, 8, 1, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " loop " << c.loopStart << ".." << c.loopEnd
                                        << " length " << c.length << " increment " << c.increment);
        start(ramp(c.length > 0 ? c.length : 1), c.mode, c.loopStart, c.loopEnd, c.increment);
        player.length = c.length;
        player.prepare();
        for (int n = 0; n < 2000; ++n) {
            player.step();
            ASSERT_TRUE(std::isfinite(player.output)) << "step " << n;
            if (c.length <= 0) {
                ASSERT_EQ(player.output, 0.0f) << "step " << n;
            } else {
                // Near position 0 the interpolation may extrapolate by less than
                // one sample, never further.
                ASSERT_LE(std::fabs(player.output), 3.0f * static_cast<float>(c.length)) << "step " << n;
            }
        }
    }
}

TEST_F(SamplePlayerTest, NoDataOutputsZero) {
    start({}, kLoopForward, 0, 8, 1.0f);
    player.data = nullptr;
    EXPECT_EQ(outputs(10), std::vector<float>(10, 0.0f));
}

// A legato note with glide 0 keeps the previous rate.
TEST_F(SamplePlayerTest, GlideWithCoefficientZeroKeepsTheRate) {
    start(ramp(64), kLoopOneShot, 0, 0, 2.0f);
    player.currentRate = 0.5f;
    player.glideOn = 1;
    player.glideCoeff = 0.0f;
    EXPECT_EQ(readPositions(5), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f}));
}

}  // namespace
}  // namespace doziveda
