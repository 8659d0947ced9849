/*
 * Maps resonance and cutoff, each clamped to 0.03..0.97, through pow2 into stage 1's damping and
 * into the base and depth of the shared frequency coefficient.
 */
#include "voice/voice_filter.h"

#include "voice/exact_math.h"

namespace doziveda {

void VoiceFilter::configure(float resonance, float cutoff) {
    const float r = clampFloat(resonance, 0.03f, 0.97f);
    damping = (0.9f - (pow2(r) - 1.0f) * 0.9f) * 0.35f + 0.01f;
    const float u = clampFloat(cutoff, 0.03f, 0.97f);
    const float y = pow2(u) - 1.0f;
    baseCoeff = y * 0.1f + 0.01f;
    modDepth = y + 0.01f;
}

}  // namespace doziveda
