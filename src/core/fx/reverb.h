// Reverb: eight parallel damped combs into four serial all-passes (Schroeder-Moorer
// with the Freeverb lengths), mono, in place. process() is the reference statement
// of the arithmetic; processFast() gives the same bits with the eight combs side by
// side in lanes and the all-passes run along time.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"

namespace doziveda {

struct CombFilter {
    float buffer[5000];
    float feedback;
    float filterStore;  // damping low-pass state
    float damp;
    float undamp;
    int32_t index;   // next slot
    int32_t length;  // slots in use
};

struct AllPassFilter {
    float buffer[5000];
    float feedback;
    int32_t index;
    int32_t length;
};

struct Reverb : ParamObject {
    static constexpr int32_t kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int32_t kAllPassLengths[4] = {556, 441, 341, 225};

    float mix;
    float roomSize;
    float damping;
    float wetGain;
    int32_t enabled;
    CombFilter combs[8];
    AllPassFilter allPasses[4];

    void init();

    void process(float* out, const float* in, uint32_t frames);
    void processFast(float* out, const float* in, uint32_t frames);

private:
    // The per-call settings of the combs and all-passes, and index confinement.
    void configure();
    void processSliceFast(float* out, const float* in, uint32_t frames);
};

}  // namespace doziveda
