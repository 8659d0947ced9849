// NoiseTable: 2048 fixed noise values in -1..1, the excitation of every plucked
// string. The table is the first 2048 draws of a generator started from seed 0,
// each scaled by 10 and clipped, so it is the same for every synthesiser and is
// built once, at compile time. A synthesiser's own generator starts where that
// construction leaves it (kSeedAfterNoiseTable): playback's draws follow these 2048.
#pragma once

#include "voice/random_generator.h"

namespace doziveda {

inline constexpr int kNoiseTableSize = 2048;

struct NoiseTableData {
    float values[kNoiseTableSize];
    uint32_t seedAfter;  // the generator's state after the last entry's draw
};

constexpr NoiseTableData makeNoiseTable() {
    NoiseTableData table{};
    RandomGenerator random{0};
    for (float& entry : table.values) {
        float v = random.randomBetween(-1.0f, 1.0f) * 10.0f;
        if (v < -1.0f) v = -1.0f;
        if (v > 1.0f) v = 1.0f;
        entry = v;
    }
    table.seedAfter = random.seed;
    return table;
}

inline constexpr NoiseTableData kNoiseTable = makeNoiseTable();
inline constexpr const float (&noiseTable)[kNoiseTableSize] = kNoiseTable.values;
inline constexpr uint32_t kSeedAfterNoiseTable = kNoiseTable.seedAfter;

}  // namespace doziveda
