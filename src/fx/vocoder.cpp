/*
 * Sets up and runs a band-wise vocoder. For each band, a filter on the modulator drives an
 * envelope follower, and a matching filter on the carrier is scaled by that envelope. The bands
 * are summed and multiplied by outputLevel times 30. init computes every band's filter constants
 * once and copies them to the carrier bank, so both banks share frequencies. A disabled vocoder
 * leaves out untouched.
 */
#include "fx/vocoder.h"

#include <cmath>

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
    for (int band = 0; band < kBands; ++band) {
        const float a = static_cast<float>(band);
        float f;
        // Example: band 2 sits at 2*4*420 + 150 = 3510 Hz. Band 5 sits at 600 * 1.23 = 738 Hz.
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
    // The carrier filters start as exact copies of the analysis filters, stored state included.
    for (int band = 0; band < kBands; ++band) carrierBands[band] = analysisBands[band];
}

void Vocoder::process(float* out, const float* carrier, const float* modulator, uint32_t frames) {
    if (enabled == 0) return;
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
            // A one-pole follower moves toward twice the band's rectified modulator output. Its
            // speed per sample is the band's coef times envelopeRate; for example, 0.01 * 0.1 =
            // 0.001 for the first bands at the default rate.
            env.envLevel = env.envLevel + (2.0f * std::fabs(outM) - env.envLevel) * env.coef * rate + 1e-20f;
            sum = env.envLevel * outC + sum;
        }
        out[i] = sum * gain;
    }
}

}  // namespace doziveda
