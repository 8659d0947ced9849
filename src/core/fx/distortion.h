// Distortion: a memoryless waveshaper with four curves (arctangent power, hard clip
// with gain, soft knee above a threshold, cubic soft clip) shaped by `amount`.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"

namespace doziveda {

enum DistortionCurve : int32_t { kCurveAtanPower = 0, kCurveHardClip = 1, kCurveKnee = 2, kCurveCubic = 3 };

struct Distortion : ParamObject {
    int32_t curve;
    int32_t enabled;
    float amount;  // shape parameter, meant within 0..1

    void init();

    // Shapes frames samples in place.
    void process(float* buffer, uint32_t frames);
};

}  // namespace doziveda
