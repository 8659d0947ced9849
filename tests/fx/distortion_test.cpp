// Distortion: the four curves at the figures they are defined by.
#include "fx/distortion.h"

#include <gtest/gtest.h>

#include <vector>

namespace doziveda {
namespace {

TEST(Distortion, Curves) {
    struct Case {
        int32_t curve;
        float amount, in, want;
        float tolerance;  // 0: exact
    };
    const Case cases[] = {
        // arctangent power: sign x atan(|x|^amount)^(1 - amount)
        {kCurveAtanPower, 0.5f, 1.0f, 0.8862269f, 1e-7f},  // sqrt(pi/4)
        {kCurveAtanPower, 0.5f, -1.0f, -0.8862269f, 1e-7f},
        {kCurveAtanPower, 0.5f, 0.0f, 0.0f, 0},
        {kCurveAtanPower, 0.0f, 0.0f, 0.7853982f, 0},  // pi/4; 0 counts as positive
        {kCurveAtanPower, 0.0f, 0.001f, 0.7853982f, 0},
        {kCurveAtanPower, 0.0f, -0.3f, -0.7853982f, 0},
        {kCurveAtanPower, 0.0f, 5.0f, 0.7853982f, 0},
        {kCurveAtanPower, 1.0f, 0.3f, 1.0f, 0},
        {kCurveAtanPower, 1.0f, -2.0f, -1.0f, 0},
        {kCurveAtanPower, 1.0f, 0.0f, 1.0f, 0},
        // hard clip with gain amount x 50
        {kCurveHardClip, 0.02f, 0.5f, 0.5f, 0},  // gain 1: a plain clip
        {kCurveHardClip, 0.02f, -0.999f, -0.999f, 0},
        {kCurveHardClip, 0.02f, 3.0f, 1.0f, 0},
        {kCurveHardClip, 0.02f, -3.0f, -1.0f, 0},
        {kCurveHardClip, 0.5f, 0.01f, 0.25f, 0},  // gain 25
        {kCurveHardClip, 0.5f, -0.1f, -1.0f, 0},
        // knee above amount
        {kCurveKnee, 0.5f, 0.4f, 0.4f, 0},
        {kCurveKnee, 0.5f, -0.9f, -0.9f, 0},
        {kCurveKnee, 0.5f, 0.5f, 0.5f, 0},
        {kCurveKnee, 0.5f, 0.75f, 0.7f, 0},
        {kCurveKnee, 0.5f, 1.0f, 0.75f, 0},
        {kCurveKnee, 0.5f, 1.5f, 0.75f, 0},  // the ceiling: continuous at 1
        {kCurveKnee, 1.0f, 0.9f, 0.9f, 0},   // amount 1: only samples above 1 change
        {kCurveKnee, 1.0f, 1.0f, 1.0f, 0},
        {kCurveKnee, 1.0f, 1.5f, 1.0f, 0},
        {kCurveKnee, 1.0f, -3.0f, -3.0f, 0},
        // cubic soft clip
        {kCurveCubic, 0.0f, 1.0f, 1.0f, 0},
        {kCurveCubic, 0.0f, -1.0f, -1.0f, 0},
        {kCurveCubic, 0.7f, 0.5f, 0.6875f, 0},
        // no curve of its own
        {4, 0.5f, 0.7f, 0.7f, 0},
        {-1, 0.5f, -0.7f, -0.7f, 0},
    };
    for (const Case& c : cases) {
        Distortion d{};
        d.init();
        d.enabled = 1;
        d.curve = c.curve;
        d.amount = c.amount;
        float buffer[3] = {c.in, c.in, 0.125f};
        d.process(buffer, 2);
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " amount " << c.amount << " in " << c.in);
        if (c.tolerance == 0) {
            EXPECT_EQ(buffer[0], c.want);
        } else {
            EXPECT_NEAR(buffer[0], c.want, c.tolerance);
        }
        EXPECT_EQ(buffer[1], buffer[0]);
        EXPECT_EQ(buffer[2], 0.125f);  // beyond the frames
    }
}

TEST(Distortion, DisabledLeavesTheBuffer) {
    for (int32_t curve = 0; curve < 4; ++curve) {
        Distortion d{};
        d.init();
        d.curve = curve;
        d.amount = 0.5f;
        std::vector<float> buffer = {0.9f, -0.7f, 3.0f, 0.0f, 0.01f};
        const std::vector<float> original = buffer;
        d.process(buffer.data(), static_cast<uint32_t>(buffer.size()));
        EXPECT_EQ(buffer, original) << "curve " << curve;
    }
}

}  // namespace
}  // namespace doziveda
