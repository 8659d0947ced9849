/*
 * Runs the whole synthesiser. MIDI-style events are decoded into channel and bus calls, and
 * render() zero-fills the outputs and walks them in slices of at most 256 frames. Each slice
 * passes through the channels, the buses, the master equalisers and the master stage. The fast
 * path runs every channel's front half, then their biquad filters side by side, then their back
 * halves; the reference path renders each channel whole. A Synth comes from makeSynth(), which
 * zero-fills the storage and calls init().
 */
#include "engine/synth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "voice/noise_table.h"
#include "voice/note_frequency_table.h"

namespace doziveda {

void Synth::init() {
    for (Channel& channel : channels) channel.init();
    for (Bus& bus : buses) bus.init();
    masterGain = 3.2f;
    levelFollower = 0.0f;
    random.seed = kSeedAfterNoiseTable;
    renderPath = RenderPath::kFast;
    masterEqLeft.setup(400.0f, 7000.0f);
    masterEqRight.setup(400.0f, 7000.0f);
    for (MasterEq* eq : {&masterEqLeft, &masterEqRight}) {
        eq->lowGain = 1.2f;
        eq->midGain = 0.9f;
        eq->highGain = 1.3f;
    }
}

void Synth::resetVoices() {
    for (Channel& channel : channels) {
        for (Voice*& entry : channel.noteVoice) entry = nullptr;
        for (Voice& voice : channel.voices) {
            voice.note = 0;
            voice.velocity = 0.0f;
            voice.noteOnPending = 0;
            voice.sounding = 0;
            voice.legato = 0;
        }
        channel.buildVoiceList();
    }
}

void Synth::handleEvent(uint32_t status, uint32_t data1, uint32_t data2, int32_t /*offset*/) {
    // The low nibble picks channel 0..15, and masking data to 0..127 keeps indices inside the
    // 128-entry tables. Status 0x93 with data 90 and 100 is a note on of note 90 on channel 3 at
    // velocity 100 / 128 = 0.78125.
    Channel& channel = channels[status & 0x0Fu];
    const uint32_t kind = status & 0xF0u;
    const int32_t a = static_cast<int32_t>(data1 & 0x7Fu);
    const int32_t b = static_cast<int32_t>(data2 & 0x7Fu);
    switch (kind) {
        case 0x80: channel.noteOff(a); break;
        case 0x90:
            // A note on with velocity 0 counts as a note off.
            if (b == 0) {
                channel.noteOff(a);
            } else {
                channel.noteOn(a, static_cast<float>(b) * 0.0078125f);
            }
            break;
        case 0xB0:
            channel.setController(a, b);
            // Every controller goes to both the channel and the bus handler, and each ignores
            // numbers it has no case for.
            setBusController(a, b);
            break;
        default: break;
    }
}

void Synth::setBusController(int32_t n, int32_t v) {
    const float x = scaleController(v);
    // There are four numbers per bus setting: controller 20 sets bus 2's left filter cutoff. The
    // gates switch on the raw value, at 64 and up.
    if (n >= 14 && n <= 17) {
        buses[n - 14].gain = x;
    } else if (n >= 18 && n <= 21) {
        buses[n - 18].filterLeft.cutoff = x;
    } else if (n >= 22 && n <= 25) {
        buses[n - 22].filterLeft.resonance = x;
    } else if (n >= 26 && n <= 29) {
        buses[n - 26].filterGate = v > 63 ? 1 : 0;
    } else if (n >= 30 && n <= 33) {
        buses[n - 30].reverbGate = v > 63 ? 1 : 0;
    }
}

void Synth::render(float* left, float* right, uint32_t frames) {
    // Recomputed on every call, even with no frames. A bus's sendMask always routes its channels;
    // its modulatorMask routes them only while its vocoder is on.
    routeMask = 0;
    for (const Bus& bus : buses) {
        routeMask |= static_cast<uint32_t>(bus.sendMask);
        if (bus.vocoder.enabled != 0) routeMask |= static_cast<uint32_t>(bus.modulatorMask);
    }
    if (frames == 0) return;
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    RenderBlock block{};
    block.left = left;
    block.right = right;
    block.random = &random;
    block.path = renderPath;
    uint32_t remaining = frames;
    while (remaining > 0) {
        // A call for 600 frames runs slices of 256, 256 and 88. The buffer pointers advance so
        // that each stage writes only the slice's part.
        const uint32_t n = remaining >= kSliceFrames ? kSliceFrames : remaining;
        remaining -= n;
        block.frames = n;
        if (renderPath == RenderPath::kFast) {
            renderChannelsFast(block);
        } else {
            for (uint32_t i = 0; i < kChannels; ++i) {
                channels[i].render(block, routeMask & (1u << i), muteMask & (1u << i));
            }
        }
        for (Bus& bus : buses) bus.process(block, *this);
        if (renderPath == RenderPath::kFast) {
            MasterEq::processPairFast(masterEqLeft, masterEqRight, block.left, block.right, n);
        } else {
            masterEqLeft.process(block.left, block.left, n);
            masterEqRight.process(block.right, block.right, n);
        }
        masterStage(block.left, block.right, n);
        block.left += n;
        block.right += n;
    }
}

// Channel::render() of every channel with the biquad filters side by side: each
// channel's drawing part in channel order (the generator's draws keep their order),
// the filters together, then the rest in channel order, which adds into the master
// buffers and the sends as render() does.
void Synth::renderChannelsFast(RenderBlock& block) {
    // Chains are indexed by channel; only channels whose front half returned true join the
    // side-by-side filter.
    alignas(16) float chains[kChannels][kSliceFrames];
    BiquadFilter* filters[kChannels];
    float* signals[kChannels];
    int count = 0;
    for (uint32_t i = 0; i < kChannels; ++i) {
        Channel& channel = channels[i];
        if (channel.enabled == 0) continue;
        if (channel.renderFront(chains[i], block)) {
            filters[count] = &channel.biquadFilter;
            signals[count] = chains[i];
            ++count;
        }
    }
    BiquadFilter::processSideBySide(filters, signals, count, block.frames);
    for (uint32_t i = 0; i < kChannels; ++i) {
        Channel& channel = channels[i];
        if (channel.enabled == 0) continue;
        channel.renderBack(chains[i], block, routeMask & (1u << i), muteMask & (1u << i));
    }
}

void Synth::masterStage(float* left, float* right, uint32_t n) {
    // Auto gain uses the follower from the previous slice, clamped to 0.6..1.2. A follower of 0.5
    // gives 2, clamped to 1.2; a follower at or below 1e-4 gives 1.
    float g = levelFollower > 1e-4f ? 1.0f / levelFollower : 1.0f;
    if (g < 0.6f) g = 0.6f;
    if (g > 1.2f) g = 1.2f;
    float sum = 0.0f;
    float peak = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        float l = left[i] * masterGain;
        float r = right[i] * masterGain;
        // Measured after the master gain but before the auto gain and the clip.
        const float s = std::fabs(l) + std::fabs(r);
        sum = sum + s;
        if (s > peak) peak = s;
        l = l * g;
        r = r * g;
        if (l > 1.0f) l = 1.0f;
        if (l < -1.0f) l = -1.0f;
        if (r > 1.0f) r = 1.0f;
        if (r < -1.0f) r = -1.0f;
        left[i] = l;
        right[i] = r;
    }
    // The follower decays each slice and rises 30% of the way toward the target when the target is
    // above it. From 0.5 with a target of 1.0, it becomes 0.4975 + 0.3 x 0.5025, about 0.648. The
    // render loop keeps n at least 1.
    levelFollower = levelFollower * 0.995f;
    const float target = 0.4f * (sum / static_cast<float>(n)) + 0.6f * peak;
    if (target > levelFollower) levelFollower = levelFollower + 0.3f * (target - levelFollower);
    levelFollower = levelFollower + 1e-20f;
}

// Released with free to match makeSynth's calloc.
void SynthDeleter::operator()(Synth* synth) const { std::free(synth); }

SynthPtr makeSynth() {
    // calloc gives the zero-filled storage the construction relies on; Synth is an
    // implicit-lifetime aggregate, so the object exists in that storage.
    void* storage = std::calloc(1, sizeof(Synth));
    if (storage == nullptr) throw std::bad_alloc();
    SynthPtr synth(static_cast<Synth*>(storage));
    synth->init();
    return synth;
}

}  // namespace doziveda
