// Envelope: the stage transitions and the step counts that follow from the
// coefficients derived in configure().
#include "voice/envelope.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

Envelope configured(float attack, float decay, float sustain, float release) {
    Envelope e{};
    e.configure(attack, decay, sustain, release);
    return e;
}

// Steps until the stage leaves `stage` (or the limit), counting that step.
long stepsInStage(Envelope& e, int32_t stage, long limit) {
    long n = 0;
    while (e.stage == stage && n < limit) {
        e.step();
        ++n;
    }
    return n;
}

TEST(Envelope, AttackAboveNineTenthsCompletesInOneStep) {
    for (float attack : {0.91f, 1.0f}) {
        Envelope e = configured(attack, 0.5f, 0.5f, 0.5f);
        EXPECT_TRUE(e.step());
        EXPECT_EQ(e.value, 1.0f) << "attack " << attack;
        EXPECT_EQ(e.stage, kDecay);
    }
}

TEST(Envelope, AttackAtHalfTakesAbout2233Steps) {
    Envelope e = configured(0.5f, 0.0f, 0.5f, 0.0f);
    EXPECT_NEAR(stepsInStage(e, kAttack, 100000), 2233, 2);
    EXPECT_EQ(e.value, 1.0f);
    EXPECT_EQ(e.stage, kDecay);
}

// Attack 0 never rises beyond the guards, and the release then ends at its first
// step.
TEST(Envelope, AttackZeroStaysSilentUntilRelease) {
    Envelope e = configured(0.0f, 0.5f, 0.5f, 0.5f);
    for (int n = 0; n < 100000; ++n) ASSERT_TRUE(e.step());
    EXPECT_EQ(e.stage, kAttack);
    EXPECT_LT(e.value, 1e-14f);
    e.stage = kRelease;
    EXPECT_FALSE(e.step());
    EXPECT_EQ(e.value, 1e-20f);
}

TEST(Envelope, DecayTowardSustain) {
    struct Case {
        float decay, sustain;
        int32_t wantStage;
        float wantValue;
    };
    const Case cases[] = {
        {0.0f, 0.5f, kDecay, 1.0f},    // decay 0 never moves
        {0.0f, 1.0f, kSustain, 1.0f},  // unless the sustain level is 1 or more
        {0.3f, 1.5f, kSustain, 1.5f},  // a level above 1 is taken at the first decay step
        {1.0f, 0.25f, kSustain, 0.25f},
    };
    for (const Case& c : cases) {
        Envelope e = configured(1.0f, c.decay, c.sustain, 0.0f);
        e.step();  // attack completes
        for (int n = 0; n < 20000; ++n) e.step();
        EXPECT_EQ(e.stage, c.wantStage) << "decay " << c.decay << " sustain " << c.sustain;
        EXPECT_EQ(e.value, c.wantValue) << "decay " << c.decay << " sustain " << c.sustain;
    }
}

TEST(Envelope, SustainFollowsItsLevelAtOnce) {
    Envelope e = configured(1.0f, 1.0f, 0.5f, 0.0f);
    for (int n = 0; n < 5000; ++n) e.step();
    ASSERT_EQ(e.stage, kSustain);
    e.configure(1.0f, 1.0f, 0.3f, 0.0f);
    e.step();
    EXPECT_EQ(e.value, 0.3f);
}

// The release ends in finite time even at speed 0 (the linear part), and every
// step after that reports the end with the value at 0.
TEST(Envelope, ReleaseLength) {
    struct Case {
        float release;
        long aboutSteps;
    };
    const Case cases[] = {{1.0f, 6811}, {0.0f, 990000}};
    for (const Case& c : cases) {
        Envelope e = configured(1.0f, 0.0f, 1.0f, c.release);
        e.value = 1.0f;
        e.stage = kRelease;
        long n = 1;
        while (e.step()) {
            ASSERT_LT(++n, 2000000);
        }
        EXPECT_NEAR(n, c.aboutSteps, c.aboutSteps / 200) << "release " << c.release;
        for (int k = 0; k < 3; ++k) {
            EXPECT_FALSE(e.step());
            EXPECT_EQ(e.value, 1e-20f);
        }
    }
}

}  // namespace
}  // namespace doziveda
