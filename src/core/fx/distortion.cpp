/*
 * Shapes a buffer in place, sample by sample and with no state, using the curve that curve
 * selects. An unknown curve or a disabled effect leaves the buffer unchanged.
 */
#include "fx/distortion.h"

#include "voice/exact_math.h"

namespace doziveda {

void Distortion::init() {
    beginParams();
    addFloatParam(amount);
    addIntParam(enabled);
    addIntParam(curve);
    classTag = kTagDistortion;
}

void Distortion::process(float* buffer, uint32_t frames) {
    if (enabled == 0) return;
    const float ceiling = (amount + 1.0f) * 0.5f;
    const float clipGain = amount * 50.0f;
    const float kneeScale = 1.0f / (1.0f - amount);
    switch (curve) {
        case kCurveAtanPower: {
            const double inner = static_cast<double>(amount);
            const double outer = static_cast<double>(1.0f - amount);
            for (uint32_t i = 0; i < frames; ++i) {
                const float x = buffer[i];
                const float s = x >= 0.0f ? 1.0f : -1.0f;
                // the arctangent of the first power is rounded to float before the second
                const float t = atanOfPower(x, inner);
                buffer[i] = s * power(t, outer);
            }
            break;
        }
        case kCurveHardClip:
            for (uint32_t i = 0; i < frames; ++i) {
                // The gain is amount × 50, so with amount 0.1 a sample of 0.3 becomes 1.5 and is
                // clipped to 1; amount 0 silences the signal.
                float y = buffer[i] * clipGain;
                if (y > 1.0f) y = 1.0f;
                if (y < -1.0f) y = -1.0f;
                buffer[i] = y;
            }
            break;
        case kCurveKnee:
            for (uint32_t i = 0; i < frames; ++i) {
                const float x = buffer[i];
                // Samples at or below amount, and NaN, pass through unchanged.
                if (!(x > amount)) continue;
                if (x > 1.0f) {
                    buffer[i] = ceiling;
                } else {
                    const float d = x - amount;
                    const float t = d * kneeScale;
                    // The knee meets the ceiling at x = 1. With amount 0.5, kneeScale is 2: x =
                    // 0.75 gives 0.5 + 0.25/1.25 = 0.7, and x = 1 gives 0.75, which equals the
                    // ceiling (0.5 + 1)/2.
                    buffer[i] = amount + d * 1.0f / (1.0f + t * t);
                }
            }
            break;
        case kCurveCubic:
            for (uint32_t i = 0; i < frames; ++i) {
                const float x = buffer[i];
                buffer[i] = x * 1.5f - x * x * x * 0.5f;
            }
            break;
        default: break;
    }
}

}  // namespace doziveda
