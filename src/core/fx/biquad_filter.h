// BiquadFilter: the resonant effect filter of every channel chain and both sides of
// every bus. Two identical biquad sections in cascade (fourth order), low-pass,
// high-pass, band-pass or notch, with coefficients recomputed at every call so that
// controller changes act from the next slice. The fast path runs several channels'
// filters side by side in lanes.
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

    // Fast path: process() of count filters (at most kMaxSideBySide) on their
    // signals, in place, frames samples each (at most kSliceFrames), the filters
    // side by side in lanes with the same bits.
    static constexpr int kMaxSideBySide = 16;  // a synthesiser's channels
    static void processSideBySide(BiquadFilter* const* filters, float* const* signals, int count, uint32_t frames);

private:
    struct Coefficients {
        float b0, b1, b2, a1, a2;
    };
    // This call's coefficients; false when the filter is off or its mode has no
    // response of its own (the signal passes unchanged).
    bool coefficients(Coefficients& c) const;
};

}  // namespace doziveda
