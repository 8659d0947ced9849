// PluckedString: a Karplus-Strong string. A 2048-sample line filled with the noise
// table at note-on, recirculated through an average of neighbouring samples whose
// weight is drawn at random every sample, with a glide of its period for legato.
#pragma once

#include <cstdint>

#include "voice/noise_table.h"
#include "voice/random_generator.h"

namespace doziveda {

struct PluckedString {
    static constexpr uint32_t kLineLength = 2048;

    float output;
    uint32_t writeIndex;
    float targetPeriod;  // samples, set by the oscillator before each step
    float period;        // samples in use; glides toward targetPeriod
    float glideCoeff;
    int32_t glideOn;
    float mix;  // the averaging weight is drawn from mix .. 1 - mix
    float line[kLineLength];

    void excite() {
        for (uint32_t i = 0; i < kLineLength; ++i) line[i] = noiseTable[i];
        writeIndex = 0;
    }

    // The integer period, confined to the line: periods above 2048 samples (below
    // about 21.5 Hz) play as 2048, and a negative or NaN period as 0.
    static uint32_t linePeriod(float periodSamples) {
        if (!(periodSamples >= 1.0f)) return 0;
        if (periodSamples >= static_cast<float>(kLineLength)) return kLineLength;
        return static_cast<uint32_t>(periodSamples);
    }

    void step(RandomGenerator& random) {
        const uint32_t n = linePeriod(period);
        writeIndex = writeIndex + 1;
        if (writeIndex >= n) writeIndex = 0;
        uint32_t k = writeIndex + 1;
        if (k >= n) k = 0;
        const float w = random.randomBetween(mix, 1.0f - mix);
        output = line[k];
        line[writeIndex] = (1.0f - w) * line[k] + w * line[writeIndex];
        if (glideOn != 0) {
            period = (targetPeriod - period) * glideCoeff + period;
        } else {
            period = targetPeriod;
        }
    }
};

}  // namespace doziveda
