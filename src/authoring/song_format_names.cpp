/*
 * Decides how each parameter class's ints are written in song text, and translates between names
 * and numbers for value lists, controllers and MIDI notes. paramStyle picks the style and, for
 * Choice and Flags, the NamedValue list that both the writer and the reader walk. valueName
 * returns the first name listed for a value, while namedValue accepts any name, aliases included.
 * The tables are constant, so no call depends on another.
 */
#include "authoring/song_format_names.h"

#include <cctype>

namespace doziveda {

namespace {

using C = ParamClass;

// In each list the first entry of a value is its name; later entries of the same
// value are aliases the compiler also accepts.
constexpr NamedValue kWaveforms[] = {
    {"triangle", 0}, {"square", 1}, {"saw", 2},  {"noise", 3}, {"pulse", 4},
    {"sample", 5},   {"pluck", 6},  {"ramp", 7}, {"gm", 8},    {"fixed", 9},
};
// Shapes 5 and 6 have no name here, so valueName gives nullptr and those values are written as
// numbers.
constexpr NamedValue kLfoShapes[] = {
    {"triangle", 0}, {"square", 1}, {"saw", 2}, {"random", 3}, {"pulse", 4}, {"ramp", 7},
};
constexpr NamedValue kOscillatorFlags[] = {
    {"enabled", 0x01}, {"sub1", 0x02},    {"sub2", 0x04},           {"sub3", 0x08},
    {"tremolo", 0x10}, {"vibrato", 0x20}, {"filterEnvelope", 0x40},
};
// Value 2 has two names. Since "lowpass24" comes first, it is the one written, while reading
// accepts both.
constexpr NamedValue kVoiceFilterModes[] = {
    {"off", 0},
    {"lowpass12", 1},
    {"lowpass24", 2},
    {"lowpass", 2},
};
constexpr NamedValue kLoopModes[] = {{"oneshot", 0}, {"forward", 1}, {"pingpong", 2}};
constexpr NamedValue kBiquadModes[] = {{"lowpass", 0}, {"highpass", 1}, {"bandpass", 2}, {"notch", 3}};
constexpr NamedValue kDistortionCurves[] = {{"atan", 0}, {"clip", 1}, {"knee", 2}, {"cubic", 3}};

// Default-constructed: Number style, with no names.
constexpr ParamStyle kNumber{};
constexpr ParamStyle kSwitch{ValueStyle::Switch, {}, "switch"};

// Controllers 0 to 33; empty where the controller is only stored.
constexpr const char* kControllerNames[34] = {
    "",
    "mono",
    "osc0.cutoff",
    "osc0.resonance",
    "osc0.pulseWidth",
    "osc0.level",
    "osc1.cutoff",
    "osc1.resonance",
    "osc1.pulseWidth",
    "osc1.level",
    "filter.cutoff",
    "filter.resonance",
    "glide",
    "level",
    "bus0.gain",
    "bus1.gain",
    "bus2.gain",
    "bus3.gain",
    "bus0.cutoff",
    "bus1.cutoff",
    "bus2.cutoff",
    "bus3.cutoff",
    "bus0.resonance",
    "bus1.resonance",
    "bus2.resonance",
    "bus3.resonance",
    "bus0.filterGate",
    "bus1.filterGate",
    "bus2.filterGate",
    "bus3.filterGate",
    "bus0.reverbGate",
    "bus1.reverbGate",
    "bus2.reverbGate",
    "bus3.reverbGate",
};

}  // namespace

// Floats are always plain numbers. For ints, the class and the position within it pick the style:
// oscillator position 1 is a waveform choice, position 8 a filter mode, and every bus int is a
// channel set.
ParamStyle paramStyle(ParamClass paramClass, ParamKind kind, uint32_t position) {
    if (kind == ParamKind::Float) return kNumber;
    switch (paramClass) {
        case C::Channel: return position == 0 ? kSwitch : kNumber;
        case C::Bus: return {ValueStyle::ChannelMask, {}, "channel set"};
        case C::Chorus:
        case C::Delay:
        case C::Reverb:
        case C::Vocoder: return kSwitch;
        case C::BiquadFilter: return position == 0 ? kSwitch : ParamStyle{ValueStyle::Choice, kBiquadModes, "mode"};
        case C::Distortion: return position == 0 ? kSwitch : ParamStyle{ValueStyle::Choice, kDistortionCurves, "curve"};
        case C::Patch: return kNumber;
        case C::SamplePlayer: return position == 2 ? ParamStyle{ValueStyle::Choice, kLoopModes, "loop mode"} : kNumber;
        case C::Oscillator:
            switch (position) {
                case 0: return {ValueStyle::Flags, kOscillatorFlags, "flag"};
                case 1: return {ValueStyle::Choice, kWaveforms, "waveform"};
                case 4:
                case 6: return {ValueStyle::Choice, kLfoShapes, "LFO shape"};
                case 8: return {ValueStyle::Choice, kVoiceFilterModes, "filter mode"};
                default: return kNumber;
            }
    }
    return kNumber;
}

// A linear search in which the first match wins, so an alias yields the same value as its main
// name.
std::optional<int32_t> namedValue(std::span<const NamedValue> names, std::string_view name) {
    for (const NamedValue& entry : names) {
        if (name == entry.name) return entry.value;
    }
    return std::nullopt;
}

const char* valueName(std::span<const NamedValue> names, int32_t value) {
    for (const NamedValue& entry : names) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

std::string nameList(std::span<const NamedValue> names) {
    std::string text;
    for (const NamedValue& entry : names) {
        if (!text.empty()) text += ", ";
        text += entry.name;
    }
    return text;
}

std::optional<int> controllerNumber(std::string_view name) {
    // The empty name is refused first, so the empty table entries, such as controller 0, never
    // match.
    if (name.empty()) return std::nullopt;
    for (int n = 0; n < 34; ++n) {
        if (name == kControllerNames[n]) return n;
    }
    return std::nullopt;
}

const char* controllerName(int number) {
    // A number out of range or with an empty entry gives nullptr, and the caller then writes the
    // number itself.
    if (number < 0 || number >= 34 || kControllerNames[number][0] == '\0') return nullptr;
    return kControllerNames[number];
}

std::optional<int> noteNumber(std::string_view name) {
    // Semitones of C D E F G A B above C.
    static constexpr int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.empty()) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    // "F#3": F is 5, '#' adds 1 and octave 3 adds 48, giving 54. "Bb2" is 11 - 1 + 36 = 46.
    int note = kSteps[letter - 'A'];
    size_t i = 1;
    // Accidentals may repeat, each '#' adding and each 'b' taking away a semitone, so "C##4" is
    // 62.
    while (i < name.size() && (name[i] == '#' || name[i] == 'b')) {
        note += name[i] == '#' ? 1 : -1;
        ++i;
    }
    bool negative = false;
    if (i < name.size() && name[i] == '-') {
        negative = true;
        ++i;
    }
    // Exactly one digit must remain, so octaves run from -9 to 9 and "C10" is refused. The range
    // check then rejects results such as "G#9" (128) or "Cb-1" (-1).
    if (i + 1 != name.size() || !std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    const int octave = (name[i] - '0') * (negative ? -1 : 1);
    note += (octave + 1) * 12;
    if (note < 0 || note > 127) return std::nullopt;
    return note;
}

std::string noteName(int note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

}  // namespace doziveda
