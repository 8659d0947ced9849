#include "fx/biquad_filter.h"

#include "voice/exact_math.h"

namespace doziveda {

void BiquadFilter::init() {
    beginParams();
    addFloatParam(resonance);
    addFloatParam(cutoff);
    addIntParam(enabled);
    addIntParam(mode);
    classTag = kTagBiquadFilter;
}

void BiquadFilter::process(float* out, const float* in, const RenderBlock& block) {
    if (enabled == 0) return;
    const float cut = clampFloat(cutoff, 0.01f, 0.98f);
    const float res = clampFloat(resonance, 0.01f, 0.99f);
    const float w = pow2(cut) - 1.0f + 0.0001f;  // radians per sample
    const float q = (pow2(res) - 1.0f) * 10.0f + 0.001f;
    float s, k;
    sineCosine(w, s, k);
    const float alpha = s / (q * 2.0f);
    const float n = 1.0f / (alpha + 1.0f);
    const float a1 = -2.0f * k * n;
    const float a2 = (1.0f - alpha) * n;
    float b0, b1, b2;
    switch (mode) {
        case kBiquadLowPass:
            b1 = (1.0f - k) * n;
            b0 = b1 * 0.5f;
            b2 = b1 * 0.5f;
            break;
        case kBiquadHighPass:
            b1 = -(k + 1.0f) * n;
            b0 = b1 * -0.5f;
            b2 = b1 * -0.5f;
            break;
        case kBiquadBandPass:
            b0 = n * alpha;
            b1 = 0.0f;
            b2 = -(n * alpha);
            break;
        case kBiquadNotch:
            b0 = n;
            b1 = a1;
            b2 = n;
            break;
        default:
            return;  // no response of its own: the signal passes unchanged
    }
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    float tx1 = X1, tx2 = X2, ty1 = Y1, ty2 = Y2;
    for (uint32_t i = 0; i < block.frames; ++i) {
        const float x = in[i];
        const float u = x + 1e-20f;
        const float y = b2 * sx2 + b1 * sx1 + b0 * u - a1 * sy1 - a2 * sy2 + 1e-20f;
        sy2 = sy1 + 1e-20f;
        sy1 = y + 1e-20f;
        sx2 = sx1 + 1e-20f;
        sx1 = u + 1e-20f;
        const float z = b2 * tx2 + b1 * tx1 + b0 * y - a1 * ty1 - a2 * ty2 + 1e-20f;
        ty2 = ty1 + 1e-20f;
        ty1 = z + 1e-20f;
        tx2 = tx1 + 1e-20f;
        tx1 = y + 1e-20f;
        out[i] = z;
    }
    x1 = sx1, x2 = sx2, y1 = sy1, y2 = sy2;
    X1 = tx1, X2 = tx2, Y1 = ty1, Y2 = ty2;
}

}  // namespace doziveda
