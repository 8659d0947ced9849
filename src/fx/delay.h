// Delay: a feedback echo on a one-second line. out = x + mix * feedback * line.
#pragma once

#include <cstdint>

#include "engine/param_object.h"

namespace doziveda {

struct Delay : ParamObject {
    static constexpr int32_t kLineLength = 44100;  // one second

    float time;  // seconds, used within 0..1
    float feedback;
    float mix;
    int32_t enabled;
    float line[kLineLength];
    int32_t writePos;  // 0..44099

    void init();

    void process(float* out, const float* in, uint32_t frames);
};

}  // namespace doziveda
