// The process-wide pseudo-random generator shared by every Lfo, plucked string and
// the noise table: a 32-bit linear congruential generator without a lock (only the
// render thread draws from it while playing). Its sequence is part of the sound, so
// the order of draws across channels, voices and oscillators is fixed.
#pragma once

#include <cstdint>

namespace doziveda {

inline uint32_t randomSeed = 0;

// 1/32767 rounded to single precision.
inline constexpr float kInv32767 = 3.0518509e-05f;

// Advances the generator; returns 0..32767.
inline int32_t randomInt15() {
    randomSeed = randomSeed * 214013u + 2531011u;
    return static_cast<int32_t>((randomSeed >> 16) & 0x7FFFu);
}

// A float from a to b inclusive. The products run in double and the result is
// rounded to float once, before the caller uses it.
inline float randomBetween(float a, float b) {
    const int32_t r = randomInt15();
    return static_cast<float>(static_cast<double>(a) +
                              (static_cast<double>(r) * static_cast<double>(kInv32767)) *
                                  (static_cast<double>(b) - static_cast<double>(a)));
}

}  // namespace doziveda
