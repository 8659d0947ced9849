// Transcendentals evaluated in double precision and rounded to float at once, and
// the small confining helpers used where a song value could address outside a
// table or line.
//
// Every transcendental the engine takes is one of the forms below, so that
// tools/transcendental_probe.cpp evaluates exactly what the engine compiles to
// (g++ turns sineCosine into one sincos call, clang for WebAssembly turns pow2
// into exp2) over every input; docs/transcendentals.md gives its results.
#pragma once

#include <cmath>
#include <cstdint>

namespace doziveda {

// 2^x in double, stored as float.
inline float pow2(float x) {
    return static_cast<float>(std::pow(2.0, static_cast<double>(x)));
}

// base^exponent in double, stored as float; the exponent is already a double.
inline float power(float base, double exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), exponent));
}

// atan(|x|^exponent) in double, stored as float: the power is not rounded before
// the arctangent.
inline float atanOfPower(float x, double exponent) {
    return static_cast<float>(std::atan(std::pow(std::fabs(static_cast<double>(x)), exponent)));
}

// sin(x) in double, stored as float.
inline float sine(float x) {
    return static_cast<float>(std::sin(static_cast<double>(x)));
}

// sin(w) and cos(w) in double, each stored as float.
inline void sineCosine(float w, float& s, float& c) {
    s = static_cast<float>(std::sin(static_cast<double>(w)));
    c = static_cast<float>(std::cos(static_cast<double>(w)));
}

// e^x in double, stored as float.
inline float exponential(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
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
