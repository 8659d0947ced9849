// VoiceFilter: an oscillator's two Chamberlin state-variable stages in series. Stage
// 1 has a resonance-controlled damping; stage 2, fed by stage 1's low-pass, has a
// damping of 1. Both share one frequency coefficient, baseCoeff + modDepth * m,
// where m is the oscillator's amplitude (flag 0x40) or 1.
#pragma once

namespace doziveda {

struct VoiceFilter {
    float baseCoeff;
    float modDepth;
    float high1;
    float band1;
    float low1;
    float high2;
    float band2;
    float low2;
    float damping;

    // Once per slice; resonance and cutoff are used within 0.03..0.97.
    void configure(float resonance, float cutoff);

    void process(float x, float m) {
        const float f = modDepth * m + baseCoeff;
        high1 = (x + 1e-20f) - (damping * band1 + 1e-20f) - low1;
        band1 = high1 * f + band1;
        low1 = band1 * f + low1 + 1e-20f;
        band1 = band1 + 1e-20f;
        high1 = high1 + 1e-20f;
        high2 = low1 - band2 - low2;
        band2 = high2 * f + band2;
        low2 = band2 * f + low2 + 1e-20f;
        band2 = band2 + 1e-20f;
        high2 = high2 + 1e-20f;
    }
};

}  // namespace doziveda
