// Small text helpers for the toolchain's messages.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace doziveda {

// 1234567 -> "1,234,567".
inline std::string withCommas(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// A time in a song, "2:41.3": minutes, seconds and tenths, rounded to the nearest
// tenth (bar 5 at 120 bpm, 7.9993 s on the slice grid, is "0:08.0"). The rounding is
// done on the whole count of tenths, so 59.96 s is "1:00.0", never "0:60.0".
inline std::string formatSongTime(double seconds) {
    const long long tenths = std::llround(seconds * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

}  // namespace doziveda
