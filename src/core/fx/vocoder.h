// Vocoder: a 12-band channel vocoder. The modulator is split into 12 bands whose
// envelopes are followed; the carrier passes the same 12 band filters and the bands
// are summed weighted by the modulator's envelopes. process() is the reference
// statement of the arithmetic; processFast() gives the same bits with the bands
// side by side in three groups of four lanes.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"

namespace doziveda {

struct VocoderBand {
    float omegaSq;    // squared angular frequency
    float damping;
    float norm;       // band output factor
    float frequency;  // centre, Hz
    float low1;
    float low2;
    float band1;
    float band2;

    // Two state-variable sections; the output is the second section's high-pass of
    // the first section's low-pass.
    float filter(float x) {
        const float h1 = x - damping * band1 - low1;
        band1 = band1 + omegaSq * h1;
        low1 = low1 + band1 + 1e-20f;
        band1 = band1 + 1e-20f;
        const float h2 = low1 - damping * band2 - low2;
        band2 = band2 + omegaSq * h2;
        low2 = low2 + band2 + 1e-20f;
        band2 = band2 + 1e-20f;
        return norm * (h2 + 1e-20f) + 1e-20f;
    }
};

struct VocoderEnvelope {
    float coef;
    float envLevel;
};

struct Vocoder : ParamObject {
    static constexpr int kBands = 12;

    int32_t enabled;
    float outputLevel;   // times 30
    float envelopeRate;  // speed of the followers
    VocoderBand analysisBands[kBands];
    VocoderBand carrierBands[kBands];
    VocoderEnvelope envelopes[kBands];

    void init();

    // out is distinct from both inputs.
    void process(float* out, const float* carrier, const float* modulator, uint32_t frames);
    void processFast(float* out, const float* carrier, const float* modulator, uint32_t frames);
};

}  // namespace doziveda
