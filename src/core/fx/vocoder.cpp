/*
 * Runs a twelve-band channel vocoder. init gives both filter banks the same coefficients and
 * zeroes the envelope levels. Each frame, the gated carrier and modulator pass through their own
 * bank. Each modulator band's rectified output drives its follower, whose level weights the
 * matching carrier band. The weighted bands are summed in band order 0 to 11 and scaled by
 * outputLevel times 30. processFast holds the filter and follower state in lanes for the whole
 * call and writes it back at the end, so later calls of either path continue from the same state.
 */
#include "fx/vocoder.h"

#include <algorithm>
#include <cmath>

#include "foundation/render_block.h"
#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

namespace {

constexpr float kEnvelopeCoefs[Vocoder::kBands] = {0.01f,         0.01f,         0.01f,         0.01f,
                                                   0.008f,        0.008f,        0.008f,        0.0060240961f,
                                                   0.0060240961f, 0.0060240961f, 0.005f,        0.005f};

// Values strictly inside +-1e-4 count as silence.
inline float gate(float x) { return (x > -1e-4f && x < 1e-4f) ? 0.0f : x; }

}  // namespace

void Vocoder::init() {
    beginParams();
    addFloatParam(outputLevel);
    addFloatParam(envelopeRate);
    addIntParam(enabled);
    classTag = kTagVocoder;
    enabled = 0;
    outputLevel = 0.4f;
    envelopeRate = 0.1f;
    // Bands 0 to 3 sit on the linear grid and bands 4 to 11 on a geometric one. For example, band
    // 1 gives 1 * 4 * 420 + 150 = 1830 Hz, and band 5 gives 600 * 1.23 = 738 Hz.
    for (int band = 0; band < kBands; ++band) {
        const float a = static_cast<float>(band);
        float f;
        if (a < 4.0f) {
            f = a * 4.0f * 420.0f + 150.0f;  // 1680 Hz grid from 150 Hz
        } else {
            f = 600.0f * power(1.23f, static_cast<double>(a - 4.0f));
        }
        f = f + 1e-20f;
        VocoderBand& b = analysisBands[band];
        b.frequency = f;
        const float omega = f * 1.4247585e-4f;  // 2 pi / 44100
        b.omegaSq = omega * omega + 1e-20f;
        b.damping = 0.2f / omega + 1e-20f;
        const float e = exponential(f * 2.2675737e-5f);
        b.norm = 1.0f / ((e - 1.0f) * 30.0f + 25.0f) + 1e-20f;
        envelopes[band].coef = kEnvelopeCoefs[band];
        envelopes[band].envLevel = 0.0f;
    }
    // The carrier bank starts as a copy, so both banks share each band's frequency, omegaSq,
    // damping and norm.
    for (int band = 0; band < kBands; ++band) carrierBands[band] = analysisBands[band];
}

void Vocoder::process(float* out, const float* carrier, const float* modulator, uint32_t frames) {
    // When disabled, the method returns without writing out, so out keeps whatever it held before.
    if (enabled == 0) return;
    // With the default outputLevel of 0.4 the gain is 12.
    const float gain = outputLevel * 30.0f;
    const float rate = envelopeRate;
    for (uint32_t i = 0; i < frames; ++i) {
        const float xc = gate(carrier[i]);
        const float xm = gate(modulator[i]);
        float sum = 0.0f;
        for (int k = 0; k < kBands; ++k) {
            const float outC = carrierBands[k].filter(xc);
            const float outM = analysisBands[k].filter(xm);
            VocoderEnvelope& env = envelopes[k];
            // A one-pole follower moves toward twice the rectified band output by coef * rate of
            // the gap per frame. For band 0 at the default rate, that is 0.01 * 0.1 = 0.001 of the
            // gap.
            env.envLevel = env.envLevel + (2.0f * std::fabs(outM) - env.envLevel) * env.coef * rate + 1e-20f;
            // Bands are added from 0 upward. processFast keeps exactly this order so that its sums
            // round the same way.
            sum = env.envLevel * outC + sum;
        }
        out[i] = sum * gain;
    }
}

// The fast path: four bands per group of lanes, each lane doing what
// VocoderBand::filter and the envelope follower do for its band, in the same order.
// The weighted bands are added in band order from 0 as in process(), four frames at a
// time: each frame's twelve products are turned into one row per band, so the sum
// runs along time.
namespace {

using simd::Floats;
using simd::splat;

// Four bands' filters in lanes: VocoderBand fields, lane k from band 4g + k.
struct BandLanes {
    // Only the low and band fields are filter state. The rest are per-band coefficients that load
    // reads and storeState never writes back.
    Floats omegaSq, damping, norm, low1, low2, band1, band2;

    void load(const VocoderBand* bands) {
        omegaSq = Floats{bands[0].omegaSq, bands[1].omegaSq, bands[2].omegaSq, bands[3].omegaSq};
        damping = Floats{bands[0].damping, bands[1].damping, bands[2].damping, bands[3].damping};
        norm = Floats{bands[0].norm, bands[1].norm, bands[2].norm, bands[3].norm};
        low1 = Floats{bands[0].low1, bands[1].low1, bands[2].low1, bands[3].low1};
        low2 = Floats{bands[0].low2, bands[1].low2, bands[2].low2, bands[3].low2};
        band1 = Floats{bands[0].band1, bands[1].band1, bands[2].band1, bands[3].band1};
        band2 = Floats{bands[0].band2, bands[1].band2, bands[2].band2, bands[3].band2};
    }

    void storeState(VocoderBand* bands) const {
        for (int k = 0; k < 4; ++k) {
            bands[k].low1 = low1[k];
            bands[k].low2 = low2[k];
            bands[k].band1 = band1[k];
            bands[k].band2 = band2[k];
        }
    }

    // Performs the same steps in the same order as VocoderBand::filter, including every 1e-20
    // addition, so each lane follows its band's scalar arithmetic.
    Floats filter(Floats x) {
        const Floats h1 = x - damping * band1 - low1;
        band1 = band1 + omegaSq * h1;
        low1 = low1 + band1 + splat(1e-20f);
        band1 = band1 + splat(1e-20f);
        const Floats h2 = low1 - damping * band2 - low2;
        band2 = band2 + omegaSq * h2;
        low2 = low2 + band2 + splat(1e-20f);
        band2 = band2 + splat(1e-20f);
        return norm * (h2 + splat(1e-20f)) + splat(1e-20f);
    }
};

// Clears the sign bit of each lane, which gives the same value as std::fabs does in process().
inline Floats absLanes(Floats x) { return simd::floatsOf(simd::bitsOf(x) & simd::splatInt(0x7FFFFFFF)); }

}  // namespace

void Vocoder::processFast(float* out, const float* carrier, const float* modulator, uint32_t frames) {
    if (enabled == 0) return;
    // Three groups of four lanes cover exactly the twelve bands. A different kBands would need a
    // different grouping.
    static_assert(kBands == 12);
    constexpr int kGroups = 3;
    const float gain = outputLevel * 30.0f;
    const Floats rate = splat(envelopeRate);
    BandLanes carrierLanes[kGroups];
    BandLanes analysisLanes[kGroups];
    Floats coef[kGroups];
    Floats level[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        carrierLanes[g].load(carrierBands + 4 * g);
        analysisLanes[g].load(analysisBands + 4 * g);
        const VocoderEnvelope* e = envelopes + 4 * g;
        coef[g] = Floats{e[0].coef, e[1].coef, e[2].coef, e[3].coef};
        level[g] = Floats{e[0].envLevel, e[1].envLevel, e[2].envLevel, e[3].envLevel};
    }
    // products[frame % 4][g]: one frame's weighted bands, four frames at a time.
    Floats products[4][kGroups];
    // Runs one frame through all three groups and leaves band 4g + k's weighted output in lane k
    // of weighted[g].
    const auto frame = [&](uint32_t i, Floats* weighted) {
        const Floats xc = splat(gate(carrier[i]));
        const Floats xm = splat(gate(modulator[i]));
        for (int g = 0; g < kGroups; ++g) {
            const Floats outC = carrierLanes[g].filter(xc);
            const Floats outM = analysisLanes[g].filter(xm);
            // Applies the follower update of process() lane by lane, with the same operand order.
            level[g] = level[g] + (splat(2.0f) * absLanes(outM) - level[g]) * coef[g] * rate + splat(1e-20f);
            // Near silence both factors are about 1e-20 and the product subnormal.
            weighted[g] = simd::productViaDouble(level[g], outC);
        }
    };
    uint32_t i = 0;
    // Frames are handled four at a time, with any rest done one by one below. For example, frames
    // = 10 gives blocks starting at 0 and 4, then frames 8 and 9 alone.
    for (; i + 4 <= frames; i += 4) {
        for (uint32_t t = 0; t < 4; ++t) frame(i + t, products[t]);
        Floats sum = splat(0.0f);
        for (int g = 0; g < kGroups; ++g) {
            Floats b0 = products[0][g], b1 = products[1][g], b2 = products[2][g], b3 = products[3][g];
            simd::transpose(b0, b1, b2, b3);  // row k: band 4g + k of the four frames
            // Lane j of sum collects frame i + j's bands in the order 4g, 4g + 1, 4g + 2, 4g + 3
            // for g = 0, 1, 2. That is band order 0 to 11, as in process().
            sum = b0 + sum;
            sum = b1 + sum;
            sum = b2 + sum;
            sum = b3 + sum;
        }
        simd::store(out + i, simd::productViaDouble(sum, splat(gain)));
    }
    for (; i < frames; ++i) {
        frame(i, products[0]);
        float sum = 0.0f;
        for (int g = 0; g < kGroups; ++g) {
            // Adds lanes in band order 4g + k, the same order as process().
            for (int k = 0; k < 4; ++k) sum = products[0][g][k] + sum;
        }
        out[i] = sum * gain;
    }
    // Writes back only state; the coefficients in lanes were never changed. Without this the next
    // call would restart from the state loaded at entry.
    for (int g = 0; g < kGroups; ++g) {
        carrierLanes[g].storeState(carrierBands + 4 * g);
        analysisLanes[g].storeState(analysisBands + 4 * g);
        for (int k = 0; k < 4; ++k) envelopes[4 * g + k].envLevel = level[g][k];
    }
}

}  // namespace doziveda
