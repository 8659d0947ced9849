// MasterEq: the three-band equaliser of one output side. Low band: a four-pole
// low-pass at the low split; high band: the input delayed three frames minus a
// four-pole low-pass at the high split; mid band: the remainder.
#pragma once

#include <cstdint>

namespace doziveda {

struct MasterEq {
    float lowCoef;
    float lowStages[4];
    float highCoef;
    float highStages[4];
    float history1;
    float history2;
    float history3;
    float lowGain;
    float midGain;
    float highGain;

    // Split frequencies in Hz; leaves all gains at 1.
    void setup(float lowHz, float highHz);

    // in and out may be the same buffer.
    void process(const float* in, float* out, uint32_t frames);

    // The fast path: left.process(leftBuffer, leftBuffer, frames) and the same on
    // the right, with the same bits: the four cascades (low and high split of each
    // side) side by side in lanes, then the bands combined four frames at a time.
    // frames is at most kSliceFrames.
    static void processPairFast(MasterEq& left, MasterEq& right, float* leftBuffer, float* rightBuffer,
                                uint32_t frames);
};

}  // namespace doziveda
