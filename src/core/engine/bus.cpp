/*
 * Mixes one effect bus for a slice. The bus either sums the stereo sends of its sendMask channels,
 * or vocodes the mono sends of those channels against those of its modulatorMask. It then runs
 * distortion, filter, delay and reverb on each side and adds the result into the block's buffers.
 * The fast and reference paths sum channels in the same ascending order and scale each send the
 * same way.
 */
#include "engine/bus.h"

#include <cstring>

#include "engine/synth.h"
#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

// Only the left-side effects and the vocoder are registered as children. The right twins are kept
// as plain copies that process() refreshes.
void Bus::init() {
    beginParams();
    filterLeft.init();
    filterRight.init();
    reverbLeft.init();
    reverbRight.init();
    delayLeft.init();
    delayRight.init();
    distortionLeft.init();
    distortionRight.init();
    vocoder.init();
    addIntParam(sendMask);
    addIntParam(modulatorMask);
    addFloatParam(level);
    addChild(filterLeft);
    addChild(reverbLeft);
    addChild(delayLeft);
    addChild(distortionLeft);
    addChild(vocoder);
    // The gates and gain are set after the parameter registration: both gates open and unity gain.
    filterGate = 1;
    reverbGate = 1;
    gain = 1.0f;
}

namespace {

using Send = float (Channel::*)[kSliceFrames];

// The fast path's sums of the channels' sends: channel by channel over the slice,
// four frames at a time, each frame still taking its channels in ascending order
// from 0 as the reference loops do: out = out + send, or out + send * scale with
// Scaled. Works on whole groups of four up to the slice's end; the arrays are
// kSliceFrames long and only the first n values are used.
template <bool Scaled>
void sumSends(float* out, const Synth& synth, uint32_t mask, Send send, uint32_t n, float scale = 1.0f) {
    using namespace simd;
    // Rounded up to whole lanes. For example, n = 13 with four lanes gives 16, so the values past
    // n are read and written too.
    const uint32_t padded = (n + kLanes - 1) / kLanes * kLanes;
    const Floats s = splat(scale);
    // The whole kSliceFrames array is cleared, so any lanes past n start from zero.
    std::memset(out, 0, kSliceFrames * sizeof(float));
    for (int ch = 0; ch < Synth::kChannels; ++ch) {
        if (((mask >> ch) & 1u) == 0) continue;
        const float* in = synth.channels[ch].*send;
        for (uint32_t i = 0; i < padded; i += kLanes) {
            if constexpr (Scaled) {
                store(out + i, load(out + i) + load(in + i) * s);
            } else {
                store(out + i, load(out + i) + load(in + i));
            }
        }
    }
}

}  // namespace

void Bus::process(const RenderBlock& block, Synth& synth) {
    const uint32_t n = block.frames;
    // The bus level times the controller gain, applied to each send before summing.
    const float d = gain * level;
    const uint32_t sends = static_cast<uint32_t>(sendMask);
    const uint32_t modulators = static_cast<uint32_t>(modulatorMask);
    float left[kSliceFrames];
    float right[kSliceFrames];

    if (vocoder.enabled != 0 && modulators != 0) {
        // These end as the gains of the highest-numbered channel in sendMask, or 1 when the loop
        // finds none.
        float pL = 1.0f;
        float pR = 1.0f;
        for (int c = 0; c < Synth::kChannels; ++c) {
            if ((sends >> c) & 1u) {
                pL = synth.channels[c].leftGain();
                pR = synth.channels[c].rightGain();
            }
        }
        float carrier[kSliceFrames];
        float modulator[kSliceFrames];
        float vocoded[kSliceFrames];
        if (block.path == RenderPath::kFast) {
            sumSends<false>(carrier, synth, sends, &Channel::sendMono, n);
            sumSends<false>(modulator, synth, modulators, &Channel::sendMono, n);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                float c = 0.0f;
                float m = 0.0f;
                for (int ch = 0; ch < Synth::kChannels; ++ch) {
                    if ((sends >> ch) & 1u) c = c + synth.channels[ch].sendMono[i];
                    if ((modulators >> ch) & 1u) m = m + synth.channels[ch].sendMono[i];
                }
                carrier[i] = c;
                modulator[i] = m;
            }
        }
        if (block.path == RenderPath::kFast) {
            vocoder.processFast(vocoded, carrier, modulator, n);
        } else {
            vocoder.process(vocoded, carrier, modulator, n);
        }
        // The vocoder output is scaled by d times 0.3, passed through clipUnit, then placed by the
        // chosen channel's left and right gains.
        const float scale = d * 0.3f;
        for (uint32_t i = 0; i < n; ++i) {
            const float v = clipUnit(vocoded[i] * scale);
            left[i] = v * pL;
            right[i] = v * pR;
        }
    } else if (block.path == RenderPath::kFast) {
        sumSends<true>(left, synth, sends, &Channel::sendLeft, n, d);
        sumSends<true>(right, synth, sends, &Channel::sendRight, n, d);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            float l = 0.0f;
            float r = 0.0f;
            for (int ch = 0; ch < Synth::kChannels; ++ch) {
                if ((sends >> ch) & 1u) {
                    // Each send is multiplied by d before it is added, as sumSends<true> does, so
                    // both paths round alike.
                    l = l + synth.channels[ch].sendLeft[i] * d;
                    r = r + synth.channels[ch].sendRight[i] * d;
                }
            }
            left[i] = l;
            right[i] = r;
        }
    }

    // The song's own enabled values are saved here. The gates then switch the left filter and
    // reverb off for this slice only.
    const int32_t filterOn = filterLeft.enabled != 0 ? 1 : 0;
    const int32_t reverbOn = reverbLeft.enabled != 0 ? 1 : 0;
    filterLeft.enabled = (filterGate != 0 && filterOn != 0) ? 1 : 0;
    reverbLeft.enabled = (reverbGate != 0 && reverbOn != 0) ? 1 : 0;

    // The right twins take the left effects' values each slice, after the gate has been applied
    // above.
    copyParamValues(distortionLeft, distortionRight);
    copyParamValues(filterLeft, filterRight);
    copyParamValues(delayLeft, delayRight);
    copyParamValues(reverbLeft, reverbRight);

    distortionLeft.process(left, n);
    distortionRight.process(right, n);
    // The fast path runs both filter sides together through processSideBySide; the other path
    // filters each side separately.
    if (block.path == RenderPath::kFast) {
        BiquadFilter* const filters[2] = {&filterLeft, &filterRight};
        float* const signals[2] = {left, right};
        BiquadFilter::processSideBySide(filters, signals, 2, n);
        delayLeft.processFast(left, left, n);
        delayRight.processFast(right, right, n);
        reverbLeft.processFast(left, left, n);
        reverbRight.processFast(right, right, n);
    } else {
        filterLeft.process(left, left, block);
        filterRight.process(right, right, block);
        delayLeft.process(left, left, n);
        delayRight.process(right, right, n);
        reverbLeft.process(left, left, n);
        reverbRight.process(right, right, n);
    }

    // The saved values are restored, so a closed gate never changes the song's parameter.
    filterLeft.enabled = filterOn;
    reverbLeft.enabled = reverbOn;

    for (uint32_t i = 0; i < n; ++i) {
        // The result is added into the block's buffers, on top of what is already there.
        block.left[i] += left[i];
        block.right[i] += right[i];
    }
}

}  // namespace doziveda
