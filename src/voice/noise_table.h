// NoiseTable: 2048 fixed noise values in -1..1, the excitation of every plucked
// string. Built once by the synthesiser's construction; building it restarts the
// shared generator from seed 0, so playback's draws start after these 2048.
#pragma once

#include "voice/random_generator.h"

namespace doziveda {

inline constexpr int kNoiseTableSize = 2048;
inline float noiseTable[kNoiseTableSize];

inline void buildNoiseTable() {
    randomSeed = 0;
    for (float& entry : noiseTable) {
        float v = randomBetween(-1.0f, 1.0f) * 10.0f;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        entry = v;
    }
}

}  // namespace doziveda
