#include "fx/master_eq.h"

#include "voice/exact_math.h"

namespace doziveda {

namespace {

constexpr float kPiOverSampleRate = 7.1237926e-5f;  // pi / 44100 as a float

// Four one-pole stages; each stores its value plus the guard, the next takes the
// value without it. Returns the fourth stage's stored value.
inline float cascade(float x, float coef, float* stages) {
    float t = x;
    for (int s = 0; s < 4; ++s) {
        t = (t - stages[s]) * coef + stages[s];
        stages[s] = t + 1e-20f;
    }
    return stages[3];
}

}  // namespace

void MasterEq::setup(float lowHz, float highHz) {
    *this = MasterEq{};
    lowGain = midGain = highGain = 1.0f;
    lowCoef = 2.0f * sine(lowHz * kPiOverSampleRate);
    highCoef = 2.0f * sine(highHz * kPiOverSampleRate);
}

void MasterEq::process(const float* in, float* out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float low = cascade(x, lowCoef, lowStages);
        const float split = cascade(x, highCoef, highStages);
        const float d = history3;
        const float high = d - split;
        const float mid = d - (high + low);
        history3 = history2 + 1e-20f;
        history2 = history1 + 1e-20f;
        history1 = x + 1e-20f;
        out[i] = highGain * high + lowGain * low + midGain * mid;
    }
}

}  // namespace doziveda
