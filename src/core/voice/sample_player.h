// SamplePlayer: plays mono float sample data at a variable read increment with
// linear interpolation, in one-shot, forward-loop or back-and-forth mode, with a
// glide of its rate for legato notes. Each oscillator has three (bank, GM, fixed).
// The data is shared: voices copy the pointer with their patch and never own it.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"

namespace doziveda {

enum LoopMode : int32_t { kLoopOneShot = 0, kLoopForward = 1, kLoopPingPong = 2 };

struct SamplePlayer : ParamObject {
    const float* data;  // null until attached at load
    int32_t length;     // samples at data
    // Parameters.
    float rateScale;  // read increment per cycle-per-sample of oscillator frequency
    int32_t loopStart;
    int32_t loopEnd;
    int32_t loopMode;
    int32_t bankIndex;  // 1-based bank entry for the bank player; 0 or less: none
    // Running state.
    float output;
    int32_t glideOn;
    float glideCoeff;
    float targetRate;
    float currentRate;
    float position;
    float loopJump;
    float loopLow;
    float loopHigh;
    float direction;
    float previousPosition;

    void init();

    // Once per slice, after the oscillator set targetRate and the glide.
    void prepare();

    void rewind() {
        position = 0.0f;
        direction = 1.0f;
        previousPosition = 0.0f;
    }

    float applyLoop(float x) {
        if (loopMode == kLoopForward) {
            if (x >= loopHigh) {
                x = x - loopJump;
                direction = 1.0f;
            }
            return x;
        }
        if (loopMode == kLoopPingPong) {
            if (x > loopHigh) {
                direction = -1.0f;
                return loopHigh - 1.0f;
            }
            if (direction < -0.5f && loopLow > x) {
                direction = 1.0f;
                return loopLow;
            }
        }
        return x;
    }

    void step() {
        if (data == nullptr) return;
        const float p = applyLoop(position);
        position = p;
        output = 0.0f;
        // Truncated indices must lie inside the data; the range is tested on the
        // float first, so no out-of-range value is ever converted.
        const float end = static_cast<float>(length);
        if (previousPosition > -1.0f && previousPosition < end && p > -1.0f && p < end) {
            const int32_t i = static_cast<int32_t>(previousPosition);
            const int32_t j = static_cast<int32_t>(p);
            const float r = previousPosition - static_cast<float>(i);
            output = (1.0f - r) * data[i] + data[j] * r;
        }
        previousPosition = p;
        if (glideOn != 0) {
            currentRate = (targetRate - currentRate) * glideCoeff + currentRate;
        } else {
            currentRate = targetRate;
        }
        position = direction * currentRate + p;
    }
};

}  // namespace doziveda
