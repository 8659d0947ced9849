// Small text helpers for the toolchain's messages.
#pragma once

#include <cstdint>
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

}  // namespace doziveda
