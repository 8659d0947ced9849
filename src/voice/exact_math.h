// Transcendentals evaluated in double precision and rounded to float at once, and
// the small confining helpers used where a song value could address outside a
// table or line.
#pragma once

#include <cmath>
#include <cstdint>

namespace doziveda {

// 2^x in double, stored as float.
inline float pow2(float x) {
    return static_cast<float>(std::pow(2.0, static_cast<double>(x)));
}

// Hard clip to -1..1 (NaN passes through).
inline float clipUnit(float x) {
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    return x;
}

inline float clampFloat(float x, float lo, float hi) {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
}

// Truncation toward zero confined to [lo, hi]; NaN gives lo. Converting an
// out-of-range float to int is undefined, so the range test comes first.
inline int32_t truncClamped(float x, int32_t lo, int32_t hi) {
    if (!(x > static_cast<float>(lo))) return lo;
    if (!(x < static_cast<float>(hi))) return hi;
    return static_cast<int32_t>(x);
}

}  // namespace doziveda
