#include "authoring/shortest_decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace doziveda {
namespace {

float readBack(const char* text, float) { return std::strtof(text, nullptr); }
double readBack(const char* text, double) { return std::strtod(text, nullptr); }

// Reads digits (d.ddd) x 10^exponent back as T.
template <typename T>
bool readsBack(T value, const std::string& digits, int exponent) {
    char text[64];
    std::snprintf(text, sizeof text, "%c.%se%d", digits[0], digits.c_str() + 1, exponent);
    return readBack(text, value) == value;
}

// The digits of the shortest scientific form that reads back to value, and its
// decimal exponent (value ~ d.ddd x 10^exponent). "%.*e" rounds correctly, so at
// each length its digits are the nearest the value; at a power of two the values
// that read back reach further on one side than the other, and there the nearest
// may not read back while its neighbour on the far side does.
template <typename T>
void shortestDigits(T value, int maxDigits, std::string& digits, int& exponent) {
    char text[64];
    for (int precision = 1; precision <= maxDigits; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, static_cast<double>(value));
        const char* e = std::strchr(text, 'e');
        exponent = std::atoi(e + 1);
        digits.clear();
        for (const char* c = text; c != e; ++c) {
            if (*c >= '0' && *c <= '9') digits += *c;
        }
        if (readBack(text, value) == value || precision == maxDigits) return;
        const uint64_t nearest = std::strtoull(digits.c_str(), nullptr, 10);
        for (const uint64_t neighbour : {nearest - 1, nearest + 1}) {
            std::string other = std::to_string(neighbour);
            // 10..0 or 99..9: one digit more or fewer, the exponent moves with it.
            const int shift = static_cast<int>(other.size()) - precision;
            while (other.size() > 1 && other.back() == '0') other.pop_back();
            if (readsBack(value, other, exponent + shift)) {
                digits = other;
                exponent += shift;
                return;
            }
        }
    }
}

template <typename T>
std::string shortest(T value, int maxDigits) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "inf";
    if (value == 0) return sign + "0";
    std::string digits;
    int exponent = 0;
    shortestDigits(std::fabs(value), maxDigits, digits, exponent);
    const int count = static_cast<int>(digits.size());

    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += "." + digits.substr(1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    scientific += tail;

    std::string fixed;
    if (exponent >= count - 1) {
        // A whole number is written with all its digits, as printf's %f writes it,
        // not the shortest digits padded with zeros.
        char whole[400];
        std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(std::fabs(value)));
        fixed = whole;
    } else if (exponent >= 0) {
        fixed = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
    } else {
        fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

}  // namespace

std::string shortestDecimal(float value) {
    return shortest(value, 9);
}

std::string shortestDecimal(double value) {
    return shortest(value, 17);
}

}  // namespace doziveda
