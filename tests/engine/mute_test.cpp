// Muting channels: a muted channel runs as ever (its voices, effects and generator
// draws go on) and only its output is kept from the mix, the bus sends and a bus
// vocoder's input, so muting sounds exactly like a channel whose level is zero.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/synth.h"

namespace doziveda {
namespace {

enum class Route { Direct, BusSend, VocoderModulator };

// Channels 0 and 1 play a saw each; channel 1 is the one muted. How channel 1
// reaches the output depends on the route.
SynthPtr twoChannelSynth(Route route) {
    SynthPtr synth = makeSynth();
    for (int c = 0; c < 2; ++c) {
        Channel& channel = synth->channels[c];
        channel.enabled = 1;
        channel.polyphony = 1;
        channel.pan = 0.3f + 0.4f * static_cast<float>(c);
        channel.volume = 1.0f;
        channel.level = 0.8f;
        Oscillator& osc = channel.patches[0].oscillators[0];
        osc.flags = kFlagEnabled;
        osc.waveform = 2;  // saw
        osc.level = 0.5f;
        osc.attack = 1.0f;
        osc.sustain = 1.0f;
        osc.release = 1.0f;
    }
    synth->channels[1].chorus.enabled = 1;  // an effect with generator draws
    synth->channels[1].chorus.delayA = 0.1f;
    synth->channels[1].chorus.delayB = 0.3f;
    synth->channels[1].chorus.wet = 0.5f;
    Bus& bus = synth->buses[0];
    bus.level = 1.0f;
    switch (route) {
        case Route::Direct: break;
        case Route::BusSend: bus.sendMask = 0b10; break;
        case Route::VocoderModulator:
            bus.sendMask = 0b01;  // channel 0 is the carrier
            bus.modulatorMask = 0b10;
            bus.vocoder.enabled = 1;
            break;
    }
    synth->resetVoices();
    synth->channels[0].noteOn(48, 1.0f);
    synth->channels[1].noteOn(67, 1.0f);
    return synth;
}

std::vector<float> renderBoth(Synth& synth, uint32_t frames) {
    std::vector<float> left(frames), right(frames);
    synth.render(left.data(), right.data(), frames);
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

TEST(Mute, AMutedChannelSoundsAsIfItsLevelWereZeroOnEveryRoute) {
    constexpr uint32_t kFrames = 8 * 256 + 100;
    const struct Case {
        Route route;
        const char* name;
    } cases[] = {{Route::Direct, "direct"}, {Route::BusSend, "bus send"}, {Route::VocoderModulator, "vocoder"}};
    for (const Case& k : cases) {
        SynthPtr plain = twoChannelSynth(k.route);
        SynthPtr muted = twoChannelSynth(k.route);
        SynthPtr levelZero = twoChannelSynth(k.route);
        muted->muteMask = 1u << 1;
        levelZero->channels[1].level = 0.0f;
        const std::vector<float> heard = renderBoth(*plain, kFrames);
        const std::vector<float> got = renderBoth(*muted, kFrames);
        const std::vector<float> want = renderBoth(*levelZero, kFrames);
        EXPECT_EQ(got, want) << k.name;  // == treats -0 and +0 alike, as the 16-bit output does
        EXPECT_NE(got, heard) << k.name << ": channel 1 was audible before the mute";
        // The muted channel went on: same draws, same effect state.
        EXPECT_EQ(muted->random.seed, plain->random.seed) << k.name;
        EXPECT_EQ(muted->channels[1].chorus.writeSlot, plain->channels[1].chorus.writeSlot) << k.name;
        EXPECT_EQ(muted->channels[1].voices[0].sounding, 1) << k.name;
    }
}

}  // namespace
}  // namespace doziveda
