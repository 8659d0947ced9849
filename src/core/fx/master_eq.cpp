#include "fx/master_eq.h"

#include "foundation/render_block.h"
#include "foundation/simd.h"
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

void MasterEq::processPairFast(MasterEq& left, MasterEq& right, float* leftBuffer, float* rightBuffer,
                               uint32_t frames) {
    using namespace simd;
    const uint32_t n = frames;
    const Floats guard = splat(1e-20f);
    // Lanes: left low, left high split, right low, right high split.
    const Floats coef = {left.lowCoef, left.highCoef, right.lowCoef, right.highCoef};
    Floats stages[4];
    for (int s = 0; s < 4; ++s) {
        stages[s] = Floats{left.lowStages[s], left.highStages[s], right.lowStages[s], right.highStages[s]};
    }
    // Per frame: the four cascades' outputs, and each side's input delayed three
    // frames through the guarded history, as process() reads it.
    alignas(16) Floats bands[kSliceFrames];
    alignas(16) float delayed[2][kSliceFrames];
    MasterEq* const sides[2] = {&left, &right};
    float* const buffers[2] = {leftBuffer, rightBuffer};
    for (int k = 0; k < 2; ++k) {
        MasterEq& eq = *sides[k];
        const float* const x = buffers[k];
        for (uint32_t i = 0; i < n; ++i) {
            delayed[k][i] = eq.history3;
            eq.history3 = eq.history2 + 1e-20f;
            eq.history2 = eq.history1 + 1e-20f;
            eq.history1 = x[i] + 1e-20f;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        Floats t = {leftBuffer[i], leftBuffer[i], rightBuffer[i], rightBuffer[i]};
        for (Floats& stage : stages) {
            t = (t - stage) * coef + stage;
            stage = t + guard;
        }
        bands[i] = stages[3];
    }
    for (int s = 0; s < 4; ++s) {
        left.lowStages[s] = stages[s][0];
        left.highStages[s] = stages[s][1];
        right.lowStages[s] = stages[s][2];
        right.highStages[s] = stages[s][3];
    }
    // The sum of the bands, side by side over four frames.
    const auto combine = [](const MasterEq& eq, Floats d, Floats low, Floats split) {
        const Floats high = d - split;
        const Floats mid = d - (high + low);
        return splat(eq.highGain) * high + splat(eq.lowGain) * low + splat(eq.midGain) * mid;
    };
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // Rows of one frame's four bands turned into rows of one band's four frames.
        Floats lowLeft = bands[i], splitLeft = bands[i + 1], lowRight = bands[i + 2], splitRight = bands[i + 3];
        transpose(lowLeft, splitLeft, lowRight, splitRight);
        store(leftBuffer + i, combine(left, load(delayed[0] + i), lowLeft, splitLeft));
        store(rightBuffer + i, combine(right, load(delayed[1] + i), lowRight, splitRight));
    }
    for (; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            const MasterEq& eq = *sides[k];
            const float low = bands[i][2 * k];
            const float high = delayed[k][i] - bands[i][2 * k + 1];
            const float mid = delayed[k][i] - (high + low);
            buffers[k][i] = eq.highGain * high + eq.lowGain * low + eq.midGain * mid;
        }
    }
}

}  // namespace doziveda
