#include "authoring/param_encoding.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "song/param_image.h"

namespace doziveda {

namespace {

void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The byte u with decodeQuantised(u) bit-identical to value, or nullopt. The
// estimate in double is close; its neighbours cover the rounding either way.
std::optional<uint8_t> quantisedCode(float value, float base, float step) {
    const uint32_t want = floatBits(value);
    double estimate = 0.0;
    if (step != 0.0f) estimate = std::nearbyint((double(value) - double(base)) / double(step));
    if (!(estimate > -2.0 && estimate < 257.0)) return std::nullopt;
    const int centre = static_cast<int>(estimate);
    for (int u : {centre, centre - 1, centre + 1}) {
        if (u < 0 || u > 255) continue;
        if (floatBits(decodeQuantised(static_cast<uint32_t>(u), base, step)) == want) return static_cast<uint8_t>(u);
    }
    return std::nullopt;
}

bool quantisesAll(std::span<const float> distinct, float base, float step) {
    if (!std::isfinite(step)) return false;
    for (float value : distinct) {
        if (!quantisedCode(value, base, step)) return false;
    }
    return true;
}

// A base and step for width 1, found by trying the smallest (or largest) value as
// base and steps near span / k for every k a byte can count to, the span being the
// distance to the farthest and to the nearest other value. Each candidate is then
// verified exactly, so the search can only miss, never mislead.
std::optional<FloatEncoding> findQuantisation(std::span<const float> values) {
    std::vector<float> distinct;
    std::vector<uint32_t> seen;
    for (float value : values) {
        // Only finite values: a NaN's payload through an addition is a property of
        // the machine, not of IEEE arithmetic, so it stays exact only at width 2 or 4.
        if (!std::isfinite(value)) return std::nullopt;
        const uint32_t bits = floatBits(value);
        if (std::find(seen.begin(), seen.end(), bits) == seen.end()) {
            seen.push_back(bits);
            distinct.push_back(value);
            if (distinct.size() > 256) return std::nullopt;
        }
    }
    if (distinct.empty()) return std::nullopt;
    if (distinct.size() == 1) {
        // u = 0 throughout; the sign of the zero product decides the sign of a zero base.
        for (float step : {0.0f, -0.0f}) {
            if (quantisesAll(distinct, distinct[0], step)) return FloatEncoding{1, distinct[0], step};
        }
        return std::nullopt;
    }
    const auto [lowest, highest] = std::minmax_element(distinct.begin(), distinct.end());
    const float low = *lowest;
    const float high = *highest;
    for (float base : distinct) {
        const bool fromLow = base == low;  // +0.0 and -0.0 are both candidates
        if (!fromLow && base != high) continue;
        const double direction = fromLow ? 1.0 : -1.0;
        double nearest = INFINITY;
        for (float value : distinct) {
            const double gap = (double(value) - double(base)) * direction;
            if (gap > 0.0 && gap < nearest) nearest = gap;
        }
        const double farthest = (double(fromLow ? high : low) - double(base)) * direction;
        const double spans[2] = {farthest, nearest};
        for (int s = 0; s < (nearest == farthest ? 1 : 2); ++s) {
            const double span = spans[s];
            for (int k = 1; k <= 255; ++k) {
                const double exact = span / k;
                if (!(exact <= FLT_MAX)) continue;  // a float could not hold it (and the cast would be undefined)
                float step = static_cast<float>(exact * direction);
                const float towardZero = step > 0.0f ? -INFINITY : INFINITY;
                for (int nudge = 0; nudge < 2; ++nudge) step = std::nextafter(step, towardZero);
                for (int candidate = 0; candidate < 5; ++candidate) {
                    if (quantisesAll(distinct, base, step)) return FloatEncoding{1, base, step};
                    step = std::nextafter(step, -towardZero);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

uint32_t chooseIntWidth(std::span<const int32_t> values) {
    bool allZero = true;
    bool int8 = true;
    bool int16 = true;
    bool unsigned24 = true;
    for (int32_t v : values) {
        allZero = allZero && v == 0;
        int8 = int8 && v >= -128 && v <= 127;
        int16 = int16 && v >= -32768 && v <= 32767;
        unsigned24 = unsigned24 && v >= 0 && v <= 0xFFFFFF;
    }
    if (allZero) return 0;
    if (int8) return 1;
    if (int16) return 2;
    if (unsigned24) return 3;
    return 4;
}

FloatEncoding chooseFloatEncoding(std::span<const float> values) {
    if (std::all_of(values.begin(), values.end(), [](float v) { return floatBits(v) == 0; })) {
        return {0, 0.0f, 0.0f};
    }
    if (const auto quantisation = findQuantisation(values)) return *quantisation;
    if (std::all_of(values.begin(), values.end(), [](float v) { return exactHalf(v).has_value(); })) {
        return {2, 0.0f, 0.0f};
    }
    return {4, 0.0f, 0.0f};
}

float decodeQuantised(uint32_t code, float base, float step) {
    const float product = static_cast<float>(code) * step;  // rounded before the base is added
    return base + product;
}

std::optional<uint16_t> exactHalf(float value) {
    const uint32_t bits = floatBits(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    // Truncate to a half candidate; an exact value truncates to itself, and the
    // conversion back decides.
    uint32_t half;
    if (exponent == 0xFF) {
        half = sign | 0x7C00u | (mantissa >> 13);  // infinity or NaN, payload kept
    } else if (exponent > 142) {
        return std::nullopt;  // 142 = 127 + 15: above the largest half exponent
    } else if (exponent >= 113) {
        half = sign | (exponent - 112) << 10 | mantissa >> 13;  // normal half
    } else if (exponent >= 103) {
        half = sign | (mantissa | 0x800000u) >> (126 - exponent);  // subnormal half, 2^-24 .. 2^-15
    } else {
        half = sign;  // zero, or too small for a half
    }
    if (floatBits(halfToFloat(static_cast<uint16_t>(half))) != bits) return std::nullopt;
    return static_cast<uint16_t>(half);
}

uint32_t appendIntBucket(std::span<const int32_t> values, std::vector<uint8_t>& out) {
    const uint32_t width = chooseIntWidth(values);
    out.push_back(static_cast<uint8_t>(width));
    if (width == 0) return width;
    for (int32_t v : values) appendLittleEndian(out, static_cast<uint32_t>(v), static_cast<int>(width));
    return width;
}

uint32_t appendFloatBucket(std::span<const float> values, std::vector<uint8_t>& out) {
    const FloatEncoding encoding = chooseFloatEncoding(values);
    out.push_back(static_cast<uint8_t>(encoding.width));
    switch (encoding.width) {
        case 1:
            appendLittleEndian(out, floatBits(encoding.base), 4);
            appendLittleEndian(out, floatBits(encoding.step), 4);
            for (float v : values) out.push_back(*quantisedCode(v, encoding.base, encoding.step));
            break;
        case 2:
            for (float v : values) appendLittleEndian(out, *exactHalf(v), 2);
            break;
        case 4:
            for (float v : values) appendLittleEndian(out, floatBits(v), 4);
            break;
        default: break;
    }
    return encoding.width;
}

}  // namespace doziveda
