/*
 * Helpers that turn toml++ nodes into typed values for the song compiler. Each reader checks the
 * node's type, and where given its range. On failure it calls failAt, which throws
 * SongCompileError with a message of the form path:line:column: key path: problem, so no reader
 * returns after an error. describeType names what was found, joinKey builds the dotted key paths
 * used in those messages, and pathBeside resolves file names written in a song against that song's
 * own file.
 */
#include "authoring/song_text_reader.h"

#include <cmath>
#include <cstring>

namespace doziveda {

std::string sourceText(const toml::source_region& region) {
    std::string text = region.path ? *region.path : std::string("song");
    if (region.begin.line != 0) {
        text += ":" + std::to_string(region.begin.line) + ":" + std::to_string(region.begin.column);
    }
    return text;
}

void failAt(const toml::source_region& region, std::string_view keyPath, const std::string& message) {
    std::string text = sourceText(region) + ": ";
    // An empty key path is left out, giving "file:3:5: problem" with no empty segment.
    if (!keyPath.empty()) text += std::string(keyPath) + ": ";
    throw SongCompileError(text + message);
}

void failAt(const toml::node& node, std::string_view keyPath, const std::string& message) {
    failAt(node.source(), keyPath, message);
}

std::string describeType(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "a list";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "a date or time";
        default: return "nothing";
    }
}

int64_t readInteger(const toml::node& node, std::string_view keyPath, int64_t low, int64_t high) {
    const auto* value = node.as_integer();
    if (value == nullptr) failAt(node, keyPath, "expected an integer, found " + describeType(node));
    const int64_t v = value->get();
    // Bounds are inclusive: low 0 and high 15 accept both 0 and 15.
    if (v < low || v > high) {
        failAt(node, keyPath, std::to_string(v) + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
}

double readNumber(const toml::node& node, std::string_view keyPath) {
    double v;
    if (const auto* i = node.as_integer()) {
        // Integers are accepted as numbers; those beyond 2^53 round to the nearest double.
        v = static_cast<double>(i->get());
    } else if (const auto* f = node.as_floating_point()) {
        v = f->get();
    } else {
        failAt(node, keyPath, "expected a number, found " + describeType(node));
    }
    // TOML allows inf and nan, which are refused here.
    if (!std::isfinite(v)) failAt(node, keyPath, "expected a finite number");
    return v;
}

std::string readString(const toml::node& node, std::string_view keyPath) {
    const auto* value = node.as_string();
    if (value == nullptr) failAt(node, keyPath, "expected a string, found " + describeType(node));
    return value->get();
}

bool readBool(const toml::node& node, std::string_view keyPath) {
    const auto* value = node.as_boolean();
    if (value == nullptr) failAt(node, keyPath, "expected true or false, found " + describeType(node));
    return value->get();
}

const toml::table& readTable(const toml::node& node, std::string_view keyPath) {
    const auto* table = node.as_table();
    if (table == nullptr) failAt(node, keyPath, "expected a table, found " + describeType(node));
    return *table;
}

const toml::array& readArray(const toml::node& node, std::string_view keyPath) {
    const auto* array = node.as_array();
    if (array == nullptr) failAt(node, keyPath, "expected a list, found " + describeType(node));
    return *array;
}

float readFloatBits(const toml::node& node, std::string_view keyPath) {
    // Integers convert directly, rounding to the nearest float: 16777217 becomes 16777216.
    if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
    if (const auto* f = node.as_floating_point()) {
        const double v = f->get();
        // A number that rounds beyond the largest float would silently become
        // infinity: the limit is the largest float plus half its last place.
        if (std::isfinite(v) && std::fabs(v) >= 3.4028235677973366e38) {
            failAt(node, keyPath, "the number is beyond the float range");
        }
        return static_cast<float>(v);
    }
    if (const auto* s = node.as_string()) {
        const std::string& text = s->get();
        uint32_t bits = 0;
        // The only accepted string form is exactly 10 characters, "0x" or "0X" followed by 8 hex
        // digits of either case.
        bool ok = text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        for (size_t i = 2; ok && i < text.size(); ++i) {
            const char c = text[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                ok = false;
                break;
            }
            bits = bits << 4 | digit;
        }
        if (!ok) {
            failAt(node, keyPath, "expected a number or a bit pattern \"0x\" + 8 hex digits, found \"" + text + "\"");
        }
        float value;
        // The bits are copied unchanged, so any pattern can be written, NaN and infinities
        // included: "0x3F800000" gives 1.0.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    failAt(node, keyPath, "expected a number, found " + describeType(node));
}

std::filesystem::path pathBeside(const toml::node& node, const std::string& written) {
    const std::filesystem::path path(written);
    // Absolute paths are used as written. A relative one is taken against the directory of the
    // file the node came from, or left relative when the node has no source file.
    if (path.is_absolute()) return path;
    const auto& source = node.source().path;
    if (!source) return path;
    return std::filesystem::path(*source).parent_path() / path;
}

std::string joinKey(std::string_view parent, std::string_view key) {
    // Key paths join with dots: "channel" and "3" give "channel.3", and an empty parent yields the
    // key alone.
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

}  // namespace doziveda
