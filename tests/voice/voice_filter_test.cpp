// VoiceFilter: coefficient ranges and clamps, the modulated frequency coefficient,
// and unity gain at DC through both stages.
#include "voice/voice_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace doziveda {
namespace {

// Figures as printed, each checked to half a unit of its last printed digit.
TEST(VoiceFilter, ConfigureFigures) {
    struct Figure {
        float setting;
        double want;
    };
    const Figure damping[] = {{0.03f, 0.31838}, {0.5f, 0.19452}, {0.97f, 0.022965}};
    for (const Figure& c : damping) {
        VoiceFilter f{};
        f.configure(c.setting, 0.5f);
        EXPECT_NEAR(f.damping, c.want, 5e-6) << "resonance " << c.setting;
    }
    // baseCoeff + modDepth: the coefficient at full modulation.
    const Figure full[] = {{0.03f, 0.043113}, {0.5f, 0.475635}, {0.97f, 1.074725}};
    for (const Figure& c : full) {
        VoiceFilter f{};
        f.configure(0.5f, c.setting);
        EXPECT_NEAR(f.baseCoeff + f.modDepth, c.want, 5e-7) << "cutoff " << c.setting;
    }
    VoiceFilter low{}, high{};
    low.configure(0.5f, 0.03f);
    high.configure(0.5f, 0.97f);
    EXPECT_NEAR(low.baseCoeff, 0.012101, 5e-7);
    EXPECT_NEAR(low.modDepth, 0.031012, 5e-7);
    EXPECT_NEAR(high.baseCoeff, 0.105884, 5e-7);
    EXPECT_NEAR(high.modDepth, 0.968841, 5e-7);
}

TEST(VoiceFilter, SettingsAreUsedWithin003And097) {
    struct Case {
        float resonance, cutoff, sameResonance, sameCutoff;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.03f, 0.5f}, {1.0f, 0.5f, 0.97f, 0.5f},   {0.5f, 0.0f, 0.5f, 0.03f},
        {0.5f, 1.0f, 0.5f, 0.97f}, {-3.0f, 7.0f, 0.03f, 0.97f},
    };
    for (const Case& c : cases) {
        VoiceFilter a{}, b{};
        a.configure(c.resonance, c.cutoff);
        b.configure(c.sameResonance, c.sameCutoff);
        EXPECT_EQ(a.damping, b.damping) << c.resonance << " " << c.cutoff;
        EXPECT_EQ(a.baseCoeff, b.baseCoeff) << c.resonance << " " << c.cutoff;
        EXPECT_EQ(a.modDepth, b.modDepth) << c.resonance << " " << c.cutoff;
    }
}

// From rest, one unit sample leaves band1 = F, the frequency coefficient: baseCoeff
// with modulation 0 (the filter never closes), baseCoeff + modDepth with 1.
TEST(VoiceFilter, FrequencyCoefficientFollowsModulation) {
    for (float m : {0.0f, 1.0f}) {
        VoiceFilter f{};
        f.configure(0.5f, 0.3f);
        f.process(1.0f, m);
        const float want = m == 0.0f ? f.baseCoeff : f.modDepth + f.baseCoeff;
        EXPECT_EQ(f.band1, want) << "m " << m;
    }
    VoiceFilter f{};
    f.configure(0.0f, 0.0f);
    f.process(1.0f, 0.0f);
    EXPECT_GE(f.band1, 0.012101f);
}

TEST(VoiceFilter, ConstantInputSettlesAtUnityThroughBothStages) {
    struct Case {
        float resonance, cutoff, m;
    };
    const Case cases[] = {{0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.8f, 0.2f, 0.4f}};
    for (const Case& c : cases) {
        VoiceFilter f{};
        f.configure(c.resonance, c.cutoff);
        for (int n = 0; n < 20000; ++n) f.process(1.0f, c.m);
        SCOPED_TRACE(testing::Message() << "resonance " << c.resonance << " cutoff " << c.cutoff << " m " << c.m);
        EXPECT_NEAR(f.low1, 1.0f, 1e-5f);
        EXPECT_NEAR(f.low2, 1.0f, 1e-5f);
        EXPECT_NEAR(f.band1, 0.0f, 1e-5f);
        EXPECT_NEAR(f.band2, 0.0f, 1e-5f);
        EXPECT_NEAR(f.high1, 0.0f, 1e-5f);
        EXPECT_NEAR(f.high2, 0.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace doziveda
