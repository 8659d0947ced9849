// Reading values out of a parsed song text (toml++ nodes) with messages that say
// where: every failure names the file, line and column of the offending value or
// key and the key's full path ("bass.toml:12:1: channel.2.polyphony: ...").
//
// Values taken over from a preset keep the preset file as their source, so an error
// in a preset points into the preset, and a file a value names (a sample, a MIDI
// file) is found relative to the file the value is written in.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace doziveda {

// A song text that cannot be compiled; the message is one line and names the place.
class SongCompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "song.toml:12:3", or the file alone when the region has no line.
std::string sourceText(const toml::source_region& region);

[[noreturn]] void failAt(const toml::source_region& region, std::string_view keyPath, const std::string& message);
[[noreturn]] void failAt(const toml::node& node, std::string_view keyPath, const std::string& message);

// "an integer", "a string", "a table" ...
std::string describeType(const toml::node& node);

// An integer within low..high.
int64_t readInteger(const toml::node& node, std::string_view keyPath, int64_t low, int64_t high);
// An integer or a float, finite.
double readNumber(const toml::node& node, std::string_view keyPath);
std::string readString(const toml::node& node, std::string_view keyPath);
bool readBool(const toml::node& node, std::string_view keyPath);
const toml::table& readTable(const toml::node& node, std::string_view keyPath);
const toml::array& readArray(const toml::node& node, std::string_view keyPath);

// A float parameter: a number (rounded to the nearest float), inf, nan, or a string
// "0x" followed by 8 hex digits giving the float's bit pattern exactly.
float readFloatBits(const toml::node& node, std::string_view keyPath);

// A path written in the song text, relative to the folder of the file that
// contains the node (the current folder when the text has no file).
std::filesystem::path pathBeside(const toml::node& node, const std::string& written);

// "channel.2" + "pan" = "channel.2.pan".
std::string joinKey(std::string_view parent, std::string_view key);

}  // namespace doziveda
