// Four float lanes for the fast render path, one source for SSE2 and WebAssembly
// SIMD: the compiler's vector extension, whose operators act lane by lane with the
// rounding of the scalar operation. The same operations in the same order per lane
// as the scalar code therefore give the same bits; fused multiply-add stays out as
// everywhere (-ffp-contract=off, and neither SSE2 nor WebAssembly SIMD without
// relaxed SIMD has one).
//
// Conditions are lane masks (all bits set for true) and choices are bit selects, as
// the scalar code's compare-and-assign: never minps/maxps or WebAssembly's min/max,
// which treat NaN and -0 their own way.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace doziveda::simd {

inline constexpr int kLanes = 4;

using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));  // masks: -1 (true) or 0 per lane

inline Floats splat(float x) { return Floats{x, x, x, x}; }
inline Ints splatInt(int32_t x) { return Ints{x, x, x, x}; }

// Unaligned loads and stores of four floats.
inline Floats load(const float* p) {
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, Floats v) { std::memcpy(p, &v, sizeof v); }

// Bit casts between the two lane types.
inline Ints bitsOf(Floats v) { return (Ints)v; }
inline Floats floatsOf(Ints v) { return (Floats)v; }

// Per lane: mask ? a : b.
inline Floats select(Ints mask, Floats a, Floats b) { return floatsOf((mask & bitsOf(a)) | (~mask & bitsOf(b))); }

// Bit k set when lane k of mask is true.
inline int maskBits(Ints mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps((__m128)mask);
#elif defined(__wasm_simd128__)
    return static_cast<int>(wasm_i32x4_bitmask((v128_t)mask));
#else
    return (mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8);
#endif
}

// Hard clip to -1..1 as clipUnit does it: the upper test first, NaN passes.
inline Floats clipUnit(Floats x) {
    x = select(x > splat(1.0f), splat(1.0f), x);
    x = select(x < splat(-1.0f), splat(-1.0f), x);
    return x;
}

// a * b per lane with the bits of the float multiplication, computed as the product
// in double and one rounding to float: the product of two floats is exact in double
// (48 significant bits, exponents far inside double's range), so converting it
// rounds once, as the float multiplication does, zeros' signs, infinities and NaNs
// included. Worth it where products fall into the subnormal range, where the
// processor takes a hundred times longer over a float multiplication but not over
// the double one and the conversion.
using Doubles = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
inline Floats productViaDouble(Floats a, Floats b) {
    const Doubles low = __builtin_convertvector(__builtin_shufflevector(a, a, 0, 1), Doubles) *
                        __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1), Doubles);
    const Doubles high = __builtin_convertvector(__builtin_shufflevector(a, a, 2, 3), Doubles) *
                         __builtin_convertvector(__builtin_shufflevector(b, b, 2, 3), Doubles);
    return __builtin_shufflevector(__builtin_convertvector(low, FloatPair), __builtin_convertvector(high, FloatPair),
                                   0, 1, 2, 3);
}

// Four rows of four floats turned into four columns: after it, row k holds lane k
// of every input row. Used to move between one-signal-per-lane and
// one-frame-per-lane layouts.
inline void transpose(Floats& r0, Floats& r1, Floats& r2, Floats& r3) {
    const Floats t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Floats t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Floats t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Floats t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

}  // namespace doziveda::simd
