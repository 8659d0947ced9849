// Event dispatch: status decoding, controller scaling and each controller's target.
#include <gtest/gtest.h>

#include "engine/synth.h"

namespace doziveda {
namespace {

class EventDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Polyphony has to be set before resetVoices, because the reset rebuilds each channel's
        // voice list from it; with 2, each channel's list runs from voices[0] to voices[1].
        for (Channel& c : synth->channels) c.polyphony = 2;
        synth->resetVoices();
    }
    SynthPtr synth = makeSynth();
};

// Status 0x93 is a note on (high nibble 9) for channel 3 (low nibble). Velocity is stored as value
// / 128, so 100 gives 0.78125. A second note on for the same note with velocity 0 does not start a
// voice; it marks the voice already playing as pending a note off.
TEST_F(EventDispatch, NoteOnWithVelocityZeroIsANoteOff) {
    synth->handleEvent(0x93, 60, 100, 0);
    Voice* v = synth->channels[3].noteVoice[60];
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->velocity, 100.0f / 128.0f);
    synth->handleEvent(0x93, 60, 0, 0);
    EXPECT_EQ(v->noteOffPending, 1);
}

TEST_F(EventDispatch, VelocityAndDataUseTheirLowSevenBits) {
    // 0x85 is masked to its low seven bits, giving note 5. Velocity 127 is stored as 127/128, so a
    // stored velocity never reaches 1.
    synth->handleEvent(0x90, 0x85, 127, 0);  // note 5
    ASSERT_NE(synth->channels[0].noteVoice[5], nullptr);
    EXPECT_EQ(synth->channels[0].noteVoice[5]->velocity, 127.0f / 128.0f);
    synth->handleEvent(0x91, 7, 1, 0);
    EXPECT_EQ(synth->channels[1].noteVoice[7]->velocity, 1.0f / 128.0f);
}

TEST_F(EventDispatch, ControllerScaling) {
    struct Case {
        uint32_t value;
        float stored;
    };
    // Controller values are multiplied by 0.0078740157 (about 1/127), so 127 is stored as exactly
    // 1.0 and 0 as 0. The loop ends on 63, which leaves about 0.496063, as the check after it
    // shows.
    const Case cases[] = {{127, 1.0f}, {0, 0.0f}, {64, 64.0f * 0.0078740157f}, {63, 63.0f * 0.0078740157f}};
    for (const Case& c : cases) {
        synth->handleEvent(0xB2, 40, c.value, 0);
        EXPECT_EQ(synth->channels[2].controllerValues[40], c.stored) << c.value;
    }
    EXPECT_NEAR(synth->channels[2].controllerValues[40], 0.496063f, 1e-6f);
}

TEST_F(EventDispatch, ChannelControllers) {
    Channel& c = synth->channels[4];
    // Controller 1 is a switch with its threshold at 64: 63 gives 0 and 64 gives 1. Controllers
    // 10, 11 and 13 store the scaled value in the filter cutoff, the filter resonance and the
    // channel level.
    synth->handleEvent(0xB4, 1, 63, 0);
    EXPECT_EQ(c.monoMode, 0);
    synth->handleEvent(0xB4, 1, 64, 0);
    EXPECT_EQ(c.monoMode, 1);
    synth->handleEvent(0xB4, 10, 127, 0);
    EXPECT_EQ(c.biquadFilter.cutoff, 1.0f);
    synth->handleEvent(0xB4, 11, 0, 0);
    EXPECT_EQ(c.biquadFilter.resonance, 0.0f);
    synth->handleEvent(0xB4, 13, 127, 0);
    EXPECT_EQ(c.level, 1.0f);
}

TEST_F(EventDispatch, PatchControllersReachTheHeadCopyAndTemplateZeroOnly) {
    Channel& c = synth->channels[0];
    // After buildKeymap, note 60 plays patch 5. The controllers still write only to the sounding
    // head voice's own patch copy and to the template in patch 0, never to patch 5.
    c.octavePatch[5] = 5;  // notes 60..71 play patch 5
    c.buildKeymap();
    synth->handleEvent(0x90, 60, 100, 0);
    Voice* head = c.voiceHead;
    struct Case {
        uint32_t controller;
        // A pointer to member selects the float each controller must set; controller 12 appears
        // twice because it sets glide on both oscillators.
        float Oscillator::*field;
        int oscillator;
    };
    const Case cases[] = {
        {2, &Oscillator::cutoff, 0},     {3, &Oscillator::resonance, 0}, {4, &Oscillator::pulseWidth, 0},
        {5, &Oscillator::level, 0},      {6, &Oscillator::cutoff, 1},    {7, &Oscillator::resonance, 1},
        {8, &Oscillator::pulseWidth, 1}, {9, &Oscillator::level, 1},     {12, &Oscillator::glide, 0},
        {12, &Oscillator::glide, 1},
    };
    for (const Case& k : cases) {
        synth->handleEvent(0xB0, k.controller, 127, 0);
        EXPECT_EQ(head->patch.oscillators[k.oscillator].*k.field, 1.0f) << k.controller;
        EXPECT_EQ(c.patches[0].oscillators[k.oscillator].*k.field, 1.0f) << k.controller;
        EXPECT_EQ(c.patches[5].oscillators[k.oscillator].*k.field, 0.0f) << k.controller;
    }
}

TEST_F(EventDispatch, BusControllersActWhicheverChannelCarriesThem) {
    // Controller 16 on channel 9 sets the gain of bus 2 and is still recorded in that channel's
    // controllerValues.
    synth->handleEvent(0xB9, 16, 127, 0);
    EXPECT_EQ(synth->buses[2].gain, 1.0f);
    EXPECT_EQ(synth->channels[9].controllerValues[16], 1.0f);
    synth->handleEvent(0xB0, 19, 127, 0);
    // Controller 19 writes only the left filter of bus 1. Controller 26 is a switch at 64, like
    // controller 1.
    EXPECT_EQ(synth->buses[1].filterLeft.cutoff, 1.0f);
    EXPECT_EQ(synth->buses[1].filterRight.cutoff, 0.0f);  // reaches the twin at render
    synth->handleEvent(0xB0, 25, 127, 0);
    EXPECT_EQ(synth->buses[3].filterLeft.resonance, 1.0f);
    synth->handleEvent(0xB0, 26, 63, 0);
    EXPECT_EQ(synth->buses[0].filterGate, 0);
    synth->handleEvent(0xB0, 26, 64, 0);
    EXPECT_EQ(synth->buses[0].filterGate, 1);
    synth->handleEvent(0xB0, 33, 0, 0);
    EXPECT_EQ(synth->buses[3].reverbGate, 0);
}

TEST_F(EventDispatch, OtherStatusKindsChangeNothing) {
    // Each of these status kinds on channel 2 leaves both the controller slot and the note slot
    // for 20 unchanged.
    for (uint32_t kind : {0x00u, 0x70u, 0xA0u, 0xC0u, 0xD0u, 0xE0u, 0xF0u}) {
        synth->handleEvent(kind | 2, 20, 100, 0);
        EXPECT_EQ(synth->channels[2].controllerValues[20], 0.0f) << std::hex << kind;
        EXPECT_EQ(synth->channels[2].noteVoice[20], nullptr);
    }
}

}  // namespace
}  // namespace doziveda
