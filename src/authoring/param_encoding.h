// Parameter bucket encoding: the narrowest width at which every value of one
// parameter bucket survives the loader bit for bit, and the bytes of the bucket.
//
// Ints: 0 (all zero), 1 (int8), 2 (int16), 3 (unsigned 24-bit), 4 (32-bit).
// Floats: 0 (all +0.0), 1 (one byte u per value decoded as base + u * step, the
// product rounded to float before the sum), 2 (IEEE half), 4 (single). Width 3
// decodes every float as 0.0 and is never chosen.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace doziveda {

struct FloatEncoding {
    uint32_t width;
    float base;  // width 1 only
    float step;
};

// The bit pattern of a float: "exact" in this toolchain means equal bits.
inline uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t chooseIntWidth(std::span<const int32_t> values);
FloatEncoding chooseFloatEncoding(std::span<const float> values);

// The loader's width-1 decoding.
float decodeQuantised(uint32_t code, float base, float step);

// The half whose conversion gives exactly value's bits (NaN payloads and -0.0
// included), or nullopt.
std::optional<uint16_t> exactHalf(float value);

// Append the width byte (for width-1 floats also base and step) and the values.
uint32_t appendIntBucket(std::span<const int32_t> values, std::vector<uint8_t>& out);
uint32_t appendFloatBucket(std::span<const float> values, std::vector<uint8_t>& out);

}  // namespace doziveda
