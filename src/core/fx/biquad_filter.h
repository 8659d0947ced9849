// BiquadFilter: the resonant effect filter of every channel chain and both sides of
// every bus. Two identical biquad sections in cascade (fourth order), low-pass,
// high-pass, band-pass or notch, with coefficients recomputed at every call so that
// controller changes act from the next slice.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"
#include "foundation/render_block.h"

namespace doziveda {

enum BiquadMode : int32_t { kBiquadLowPass = 0, kBiquadHighPass = 1, kBiquadBandPass = 2, kBiquadNotch = 3 };

struct BiquadFilter : ParamObject {
    int32_t enabled;
    int32_t mode;
    float cutoff;     // normalised, used within 0.01..0.98
    float resonance;  // normalised, used within 0.01..0.99
    float x1, x2, y1, y2;  // first section: previous inputs and outputs
    float X1, X2, Y1, Y2;  // second section

    void init();

    // Filters block.frames samples of in into out (the callers pass one buffer).
    void process(float* out, const float* in, const RenderBlock& block);
};

}  // namespace doziveda
