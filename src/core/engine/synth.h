// Synth: the whole synthesiser. Sixteen channels, four buses and the master section
// (three-band equaliser per side, fixed gain, automatic gain from a level follower,
// clip). Built once in place on zero-filled storage; nothing is allocated after.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/bus.h"
#include "engine/channel.h"
#include "fx/master_eq.h"
#include "voice/random_generator.h"

namespace doziveda {

struct Synth {
    static constexpr int kChannels = 16;
    static constexpr int kBuses = 4;

    Channel channels[kChannels];
    Bus buses[kBuses];
    MasterEq masterEqLeft;
    MasterEq masterEqRight;
    float masterGain;
    float levelFollower;
    uint32_t routeMask;
    RandomGenerator random;  // this synthesiser's own; starts after the noise table's draws
    // Bit n: channel n is muted. A listening aid, not song state: a muted channel is
    // still computed in full (its voices, effects and generator draws go on as ever)
    // and only its output is silenced before it reaches the mix, the bus sends and a
    // bus vocoder's modulator input. Zero (nothing muted) leaves every sum as it was.
    uint32_t muteMask;
    // The code that renders (see RenderPath): the fast path unless a test or a
    // benchmark asks for the reference. Like the mute mask, a setting, not song state.
    RenderPath renderPath;

    void init();

    // Clears every channel's note state and rebuilds its voice list.
    void resetVoices();

    void handleEvent(uint32_t status, uint32_t data1, uint32_t data2, int32_t offset);
    void setBusController(int32_t number, int32_t value);

    // Overwrites frames samples of both buffers with the output, within -1..1.
    void render(float* left, float* right, uint32_t frames);

    // Master gain, automatic gain from the follower as the previous slice left it,
    // clip; then the follower takes this slice's mean and peak.
    void masterStage(float* left, float* right, uint32_t n);

private:
    // The channels' part of a slice on the fast path.
    void renderChannelsFast(RenderBlock& block);
    static_assert(kChannels <= BiquadFilter::kMaxSideBySide);
};

// A Synth on zero-filled storage, constructed. The Synth is about 16 MB.
struct SynthDeleter {
    void operator()(Synth* synth) const;
};
using SynthPtr = std::unique_ptr<Synth, SynthDeleter>;
SynthPtr makeSynth();

}  // namespace doziveda
