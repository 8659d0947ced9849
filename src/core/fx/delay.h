// Delay: a feedback echo on a one-second line. out = x + mix * feedback * line.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"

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

    // The fast path: process() with the same bits. When the call's reads and writes
    // lie in separate parts of the line (a delay of at least frames and at most one
    // second less frames), four frames at a time; otherwise process() itself.
    void processFast(float* out, const float* in, uint32_t frames);
};

}  // namespace doziveda
