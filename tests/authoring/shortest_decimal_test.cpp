// The shortest decimals the decompiler writes are std::to_chars's, written out for
// the WebAssembly build whose library lacks them: compared with it natively on
// chosen values (powers of two, where the values that read back reach further
// on one side; whole numbers past the float's exact integers, which are written
// with all their digits) and on sweeps around every power of two and random bits.
#include "authoring/shortest_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace doziveda {
namespace {

template <typename T>
std::string toChars(T value) {
    char text[128];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

template <typename T, typename Bits>
T fromBits(Bits bits) {
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ShortestDecimal, ChosenValues) {
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.1f, "0.1"},
        {-0.0f, "-0"},
        {100.0f, "100"},
        {1e-5f, "1e-05"},
        {0.001f, "0.001"},
        {1e20f, "1e+20"},
        {33554448.0f, "33554448"},                       // written whole, not 33554450
        {fromBits<float>(0x0F800000u), "1.2621775e-29"},  // a power of two
        {std::numeric_limits<float>::infinity(), "inf"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : floats) {
        EXPECT_EQ(shortestDecimal(c.value), c.text);
        EXPECT_EQ(shortestDecimal(c.value), toChars(c.value));
    }
    EXPECT_EQ(shortestDecimal(44100.0 / 1024.0), "43.06640625");
    EXPECT_EQ(shortestDecimal(1e300), "1e+300");
    EXPECT_EQ(shortestDecimal(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(ShortestDecimal, SweepsMatchToChars) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state;
    };
    int differ = 0;
    const auto checkFloat = [&differ](uint32_t bits) {
        const float value = fromBits<float>(bits);
        if (shortestDecimal(value) != toChars(value) && ++differ < 10) ADD_FAILURE() << "float bits " << bits;
    };
    const auto checkDouble = [&differ](uint64_t bits) {
        const double value = fromBits<double>(bits);
        if (shortestDecimal(value) != toChars(value) && ++differ < 10) ADD_FAILURE() << "double bits " << bits;
    };
    for (uint32_t exponent = 0; exponent < 255; ++exponent) {
        for (uint32_t step = 0; step < 24; ++step) {
            checkFloat((exponent << 23) + step);
            if (exponent > 0) checkFloat((exponent << 23) - step - 1);
        }
    }
    for (uint64_t exponent = 0; exponent < 2047; ++exponent) {
        for (uint64_t step = 0; step < 6; ++step) checkDouble((exponent << 52) + step);
    }
    for (int i = 0; i < 60000; ++i) checkFloat(static_cast<uint32_t>(next() >> 32) & 0x7FFFFFFFu);
    for (int i = 0; i < 20000; ++i) checkDouble(next() & 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace doziveda
