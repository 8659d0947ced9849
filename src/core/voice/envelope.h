// Envelope: an oscillator's amplitude envelope. Attack, decay, sustain and release
// with per-sample multiplicative coefficients derived once per slice from four 0..1
// speeds (2^p - 1 maps each onto 0..1; larger is faster).
#pragma once

#include <cstdint>

namespace doziveda {

enum EnvelopeStage : int32_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

struct Envelope {
    float value;
    float attackMul;
    float attackAdd;
    float decayCoeff;
    float releaseCoeff;
    float sustainLevel;
    int32_t stage;

    void configure(float attack, float decay, float sustain, float release);

    // One sample; false once the release has finished.
    bool step() {
        bool running = true;
        switch (stage) {
            case kAttack:
                value = attackMul * value + attackAdd;
                if (value >= 1.0f) {
                    value = 1.0f;
                    stage = kDecay;
                }
                break;
            case kDecay:
                value = decayCoeff * value;
                if (sustainLevel >= value) {
                    value = sustainLevel;
                    stage = kSustain;
                }
                break;
            case kSustain: value = sustainLevel; break;
            case kRelease:
                value = releaseCoeff * value - 1e-6f;
                if (value <= 1e-4f) {
                    value = 0.0f;
                    running = false;
                }
                break;
            default: break;
        }
        value = value + 1e-20f;
        return running;
    }
};

}  // namespace doziveda
