// Chorus: a feed-forward delay of 1..4096 frames swept between delayA and delayB
// (fractions of the line) by a slow triangle Lfo, 0.2 Hz.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"
#include "voice/lfo.h"

namespace doziveda {

struct Chorus : ParamObject {
    static constexpr int32_t kLineLength = 4096;  // about 92.9 ms

    float delayA;  // fraction of the line at the low end of the sweep
    float delayB;  // fraction of the line at the high end
    float wet;
    int32_t enabled;
    Lfo lfo;
    int32_t writeSlot;  // index in line of the next write
    float line[kLineLength];

    void init();

    void process(float* out, const float* in, uint32_t frames, RandomGenerator& random);
};

}  // namespace doziveda
