// Names of the song text format: how each registered parameter is written (a plain
// number, an on/off switch, one name from a list, a set of flag names or a set of
// channels), the names of the values that have one, the controller names, and MIDI
// note names.
//
// The compiler reads these and the decompiler writes them, so a value written by
// name always reads back as the same number. A value without a name (a waveform of
// 12, a flag bit above 0x40) is written as a number and still reads back exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "authoring/param_names.h"

namespace doziveda {

struct NamedValue {
    const char* name;
    int32_t value;
};

enum class ValueStyle : uint8_t {
    Number,       // an int or a float as written
    Switch,       // int: true (1), false (0) or any number
    Choice,       // int: one name of a list, or any number
    Flags,        // int: a list of bit names (and numbers for other bits), or one number
    ChannelMask,  // int: a list of channel numbers 0 to 15, or one number
};

struct ParamStyle {
    ValueStyle style = ValueStyle::Number;
    std::span<const NamedValue> names;  // Choice and Flags
    const char* what = "";              // "waveform" in messages
};

ParamStyle paramStyle(ParamClass paramClass, ParamKind kind, uint32_t position);

// The value of a name in a list, or nullopt.
std::optional<int32_t> namedValue(std::span<const NamedValue> names, std::string_view name);
// The name of a value, or nullptr.
const char* valueName(std::span<const NamedValue> names, int32_t value);
// "triangle, square, saw" for messages.
std::string nameList(std::span<const NamedValue> names);

// Controllers 0 to 33 by name ("osc0.cutoff", "bus2.gain"); controllers without a
// target beyond storing the value (0) have no name.
std::optional<int> controllerNumber(std::string_view name);
const char* controllerName(int number);

// MIDI note names, scientific pitch: "C4" is 60, "A4" 69, "C-1" 0, "G9" 127; sharps
// '#' and flats 'b' ("F#3", "Bb2"). nullopt for anything else or outside 0..127.
std::optional<int> noteNumber(std::string_view name);
std::string noteName(int note);

}  // namespace doziveda
