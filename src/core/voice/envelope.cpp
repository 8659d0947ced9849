/*
 * Turns the four speeds into step()'s coefficients; e.g. release 1 gives x = 1 and a coefficient
 * of 0.999, while release 0 gives 1, leaving only step()'s 1e-6 fall per sample.
 */
#include "voice/envelope.h"

#include "voice/exact_math.h"

namespace doziveda {

void Envelope::configure(float attack, float decay, float sustain, float release) {
    const float x = pow2(attack) - 1.0f;
    attackMul = x * 0.003f + 1.0f;
    attackAdd = x * 0.0002f;
    if (attack > 0.9f) attackAdd = 1.0f;  // the attack completes in one step
    releaseCoeff = 1.0f - (pow2(release) - 1.0f) * 0.001f;
    sustainLevel = sustain;
    decayCoeff = 1.0f - (pow2(decay) - 1.0f) * 0.0005f;
}

}  // namespace doziveda
