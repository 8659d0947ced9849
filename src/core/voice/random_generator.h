// RandomGenerator: the synthesiser's pseudo-random generator, a 32-bit linear
// congruential generator without a lock. Every Synth owns one, so two synthesisers
// in one process (a reload, a seek, a second plugin instance) never disturb each
// other's sound. Its sequence is part of the sound: the order of draws across
// channels, voices and oscillators is fixed, and every Lfo wrap and every plucked
// string sample draws from the generator of the Synth it belongs to.
#pragma once

#include <cstdint>

namespace doziveda {

// 1/32767 rounded to single precision.
inline constexpr float kInv32767 = 3.0518509e-05f;

struct RandomGenerator {
    uint32_t seed;

    // Advances the generator; returns 0..32767.
    constexpr int32_t randomInt15() {
        seed = seed * 214013u + 2531011u;
        return static_cast<int32_t>((seed >> 16) & 0x7FFFu);
    }

    // A float from a to b inclusive. The products run in double and the result is
    // rounded to float once, before the caller uses it.
    constexpr float randomBetween(float a, float b) {
        const int32_t r = randomInt15();
        return static_cast<float>(static_cast<double>(a) + (static_cast<double>(r) * static_cast<double>(kInv32767)) *
                                                               (static_cast<double>(b) - static_cast<double>(a)));
    }
};

}  // namespace doziveda
