// Channel render, bus processing and the master section, on a synthesiser set up in
// code: one saw voice on channel 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/synth.h"

namespace doziveda {
namespace {

// Below half a step of the 16-bit output: the 1e-20 guards leave tiny residues.
constexpr float kSilence = 1.0f / 65536.0f;

class Mixing : public ::testing::Test {
protected:
    void SetUp() override {
        Channel& c = synth->channels[0];
        c.enabled = 1;
        c.polyphony = 1;
        c.pan = 0.5f;
        c.volume = 1.0f;
        c.level = 1.0f;
        Oscillator& osc = c.patches[0].oscillators[0];
        osc.flags = kFlagEnabled;
        osc.waveform = 2;  // saw
        osc.level = 0.5f;
        osc.attack = 1.0f;  // full level at the first sample
        osc.sustain = 1.0f;
        osc.release = 1.0f;
        synth->resetVoices();
    }

    // Renders n frames; returns the peak of both sides.
    float render(uint32_t n) {
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
        synth->render(left.data(), right.data(), n);
        float peak = 0.0f;
        for (uint32_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }

    SynthPtr synth = makeSynth();
    std::vector<float> left, right;
};

TEST_F(Mixing, PanLaw) {
    Channel& c = synth->channels[0];
    c.volume = 0.5f;
    c.level = 0.8f;
    struct Case {
        float pan, left, right;
    };
    const float full = 0.5f * 0.8f * 0.5f;
    const float half = static_cast<float>(std::pow(0.5, static_cast<double>(0.7f)));
    const Case cases[] = {{0.0f, full, 0.0f}, {1.0f, 0.0f, full}, {0.5f, half * 0.5f * 0.8f * 0.5f, half * 0.5f * 0.8f * 0.5f}};
    for (const Case& k : cases) {
        c.pan = k.pan;
        EXPECT_EQ(c.leftGain(), k.left) << k.pan;
        EXPECT_EQ(c.rightGain(), k.right) << k.pan;
    }
    EXPECT_NEAR(half * 0.5f, 0.3077861f, 1e-7f);
}

TEST_F(Mixing, ANoteIsHeardUntilItsReleaseEnds) {
    EXPECT_LT(render(256), kSilence);
    synth->channels[0].noteOn(60, 1.0f);
    EXPECT_GT(render(256), 0.01f);
    synth->channels[0].noteOff(60);
    int slices = 0;
    while (synth->channels[0].voices[0].sounding != 0 && slices < 1000) {
        render(256);
        ++slices;
    }
    EXPECT_GT(slices, 10);  // release 1 takes about 6811 samples
    EXPECT_LT(slices, 40);
}

TEST_F(Mixing, DisabledChannelRendersNothingAndKeepsItsVoicesSounding) {
    synth->channels[0].enabled = 0;
    synth->channels[0].noteOn(60, 1.0f);
    EXPECT_LT(render(512), kSilence);
    EXPECT_EQ(synth->channels[0].voices[0].sounding, 1);
    EXPECT_EQ(synth->channels[0].voices[0].noteOnPending, 1);
}

TEST_F(Mixing, RoutedChannelIsHeardOnlyThroughItsBus) {
    Bus& bus = synth->buses[1];
    bus.sendMask = 1;
    synth->channels[0].noteOn(60, 1.0f);
    bus.level = 0.0f;
    EXPECT_LT(render(256), kSilence);
    bool sendsHeld = false;
    for (float x : synth->channels[0].sendLeft) sendsHeld = sendsHeld || x != 0.0f;
    EXPECT_TRUE(sendsHeld);
    bus.level = 1.0f;
    EXPECT_GT(render(256), 0.01f);
}

TEST_F(Mixing, BusGateSwitchesTheFiltersForOneSliceOnly) {
    Bus& bus = synth->buses[0];
    bus.filterLeft.enabled = 5;
    bus.filterGate = 0;
    render(256);
    EXPECT_EQ(bus.filterLeft.enabled, 1);  // restored, as 0 or 1
    EXPECT_EQ(bus.filterRight.enabled, 0);  // the twin got the gated switch
    bus.filterGate = 1;
    render(256);
    EXPECT_EQ(bus.filterRight.enabled, 1);
}

TEST_F(Mixing, SilentChannelRunsOnlyDelayAndReverbAfterOneMoreSlice) {
    Channel& c = synth->channels[0];
    c.chorus.enabled = 1;
    c.noteOn(60, 1.0f);
    render(256);
    c.voices[0].sounding = 0;  // the voice has finished
    const float phaseBefore = c.chorus.lfo.phase;
    render(256);  // the chain still runs once on silence
    const float phaseAfterOne = c.chorus.lfo.phase;
    EXPECT_NE(phaseAfterOne, phaseBefore);
    render(256);
    EXPECT_EQ(c.chorus.lfo.phase, phaseAfterOne);
}

TEST_F(Mixing, AutomaticGainFollowsTheLevel) {
    struct Case {
        float follower, gain;
    };
    const Case cases[] = {{2.0f, 0.6f}, {0.5f, 1.2f}, {1.0f, 1.0f}, {1e-5f, 1.0f}, {0.9f, 1.0f / 0.9f}};
    for (const Case& k : cases) {
        synth->levelFollower = k.follower;
        float l = 0.1f, r = -0.05f;
        synth->masterStage(&l, &r, 1);
        EXPECT_EQ(l, 0.1f * 3.2f * k.gain) << k.follower;
        EXPECT_EQ(r, -0.05f * 3.2f * k.gain) << k.follower;
    }
}

TEST_F(Mixing, FollowerRisesFastAndFallsSlowly) {
    synth->levelFollower = 0.0f;
    std::vector<float> l(256, 0.25f), r(256, 0.0f);
    synth->masterStage(l.data(), r.data(), 256);
    EXPECT_NEAR(synth->levelFollower, 0.3f * 0.8f, 1e-6f);  // 30 % of the way to mean and peak 0.8
    const float risen = synth->levelFollower;
    std::fill(l.begin(), l.end(), 0.0f);
    synth->masterStage(l.data(), r.data(), 256);
    EXPECT_EQ(synth->levelFollower, risen * 0.995f + 1e-20f);
}

TEST_F(Mixing, OutputStaysWithinUnitRange) {
    synth->channels[0].patches[0].oscillators[0].level = 40.0f;  // far too loud
    synth->channels[0].noteOn(60, 1.0f);
    EXPECT_LE(render(600), 1.0f);
}

// One request of 600 frames gives the same samples as 256 + 256 + 88; a request of
// zero frames touches nothing.
TEST_F(Mixing, RequestsAreCutIntoSlicesOf256) {
    synth->channels[0].noteOn(60, 1.0f);
    render(600);
    const std::vector<float> whole = left;

    SynthPtr first = std::move(synth);
    synth = makeSynth();  // a fresh synthesiser with a fresh generator
    SetUp();
    synth->channels[0].noteOn(60, 1.0f);
    std::vector<float> l(600), r(600);
    synth->render(l.data(), r.data(), 256);
    synth->render(l.data() + 256, r.data() + 256, 256);
    synth->render(l.data() + 512, r.data() + 512, 88);
    EXPECT_EQ(l, whole);

    const float follower = synth->levelFollower;
    float untouched = 7.0f;
    synth->render(&untouched, &untouched, 0);
    EXPECT_EQ(untouched, 7.0f);
    EXPECT_EQ(synth->levelFollower, follower);
}

}  // namespace
}  // namespace doziveda
