// Lfo: the phase-driven shape generator used at audio rate as an oscillator's four
// sub-oscillators, at control rate as its tremolo and vibrato, and as the chorus
// sweep. The phase runs 0..1 and the polarity flips at every wrap, so the periodic
// shapes repeat every two phase cycles. Every wrap draws one number from the
// synthesiser's generator, whatever the shape.
#pragma once

#include <cstdint>

#include "voice/random_generator.h"

namespace doziveda {

enum LfoShape : int32_t {
    kShapeTriangle = 0,
    kShapeSoftSquare = 1,
    kShapeSaw = 2,
    kShapeSmoothRandom = 3,
    kShapeSoftPulse = 4,
    kShapeFallingRamp = 7,
};

struct Lfo {
    float rate;         // target phase increment, cycles per sample
    float currentRate;  // increment in use (glides toward rate when glideOn)
    float phase;        // 0 up to 1
    float output;
    float polarity;  // +1 or -1
    float randomFrom;
    float randomTo;
    float pulseTarget;
    float rateOffset;  // extra increment per step (vibrato of sub-oscillators)
    int32_t shape;
    float pulseThreshold;
    int32_t glideOn;
    float glideCoeff;

    // Construction on zero-filled storage.
    void init() {
        polarity = 1.0f;
        glideCoeff = 0.002f;
    }

    // Note-on restart: rates, random values and pulse target carry over.
    void reset() {
        polarity = 1.0f;
        phase = 0.0f;
        output = 0.0f;
    }

    // Inlined everywhere: the loops that call it keep its state in registers.
    [[gnu::always_inline]] void step(RandomGenerator& random) {
        advance([&random] { return random.randomBetween(-1.0f, 1.0f); });
    }

    // step() with the draw at a wrap left to draw(), which returns the new randomTo.
    // The fast path steps a vibrato whose shape does not read the random values with
    // a draw that only notes the wrap, and draws later in the generator's order.
    template <class Draw>
    [[gnu::always_inline]] void advance(Draw&& draw) {
        switch (shape) {
            case kShapeTriangle: output = polarity > 0.0f ? 1.0f - 2.0f * phase : 2.0f * phase - 1.0f; break;
            case kShapeSoftSquare: output = output + (polarity - output) * 0.95f; break;
            case kShapeSaw: output = polarity > 0.0f ? phase - 1.0f : phase; break;
            case kShapeSmoothRandom: output = (1.0f - phase) * randomFrom + randomTo * phase; break;
            case kShapeSoftPulse: output = output + (pulseTarget - output) * 0.95f; break;
            case kShapeFallingRamp: output = output - rate; break;
            default: break;  // other shapes hold the output
        }
        output = output + 1e-20f;
        if (glideOn != 0) {
            currentRate = (rate - currentRate) * glideCoeff + currentRate + 1e-20f;
        } else {
            currentRate = rate;
        }
        phase = rateOffset + currentRate + phase + 1e-20f;  // added in this order
        if (phase >= 1.0f) {
            randomFrom = randomTo;
            phase = phase - 1.0f;
            polarity = -polarity;
            pulseTarget = 1.0f;
            randomTo = draw();
        }
        if (phase > pulseThreshold) pulseTarget = polarity;
    }
};

}  // namespace doziveda
