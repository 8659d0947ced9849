/*
 * Translates between a synthesiser class's parameter names and the positions its lists register,
 * and resolves dotted member paths over a whole Synth. Static per-class name tables, gathered in
 * kClasses by ParamClass, drive findInList, nameInList and entryAt, which count an array entry as
 * arrayLength consecutive positions. findParamPath splits a path at dots, picks a channel or bus,
 * walks the middle segments through findChild, then resolves the last one with findParam;
 * forEachParam walks every object depth first. Before a field is addressed, checkCounts compares
 * the object's registered counts and tag with the tables and throws std::logic_error on any
 * difference.
 */
#include "authoring/param_names.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "engine/synth.h"
#include "foundation/param_object.h"

namespace doziveda {

namespace {

using C = ParamClass;

// The lists in registration order; a position is its index in the list. These
// must follow the classes' init() functions entry for entry.
constexpr ParamListEntry kChannelInts[] = {{"enabled"}, {"polyphony"}, {"octavePatch", 12}};
constexpr ParamListEntry kChannelFloats[] = {{"pan"}, {"volume"}, {"level"}};
// Positions: patches[0..7] take 0 to 7, vocoder takes 8 and so on to reverb at 13, so listLength
// gives 14 children for a channel.
constexpr ParamListEntry kChannelChildren[] = {
    {"patches", 8, C::Patch}, {"vocoder", 0, C::Vocoder}, {"biquadFilter", 0, C::BiquadFilter},
    {"delay", 0, C::Delay},   {"chorus", 0, C::Chorus},   {"distortion", 0, C::Distortion},
    {"reverb", 0, C::Reverb},
};

constexpr ParamListEntry kBusInts[] = {{"sendMask"}, {"modulatorMask"}};
constexpr ParamListEntry kBusFloats[] = {{"level"}};
constexpr ParamListEntry kBusChildren[] = {
    {"filterLeft", 0, C::BiquadFilter},   {"reverbLeft", 0, C::Reverb}, {"delayLeft", 0, C::Delay},
    {"distortionLeft", 0, C::Distortion}, {"vocoder", 0, C::Vocoder},
};

constexpr ParamListEntry kChorusInts[] = {{"enabled"}};
constexpr ParamListEntry kChorusFloats[] = {{"delayA"}, {"delayB"}, {"wet"}};

constexpr ParamListEntry kDelayInts[] = {{"enabled"}};
constexpr ParamListEntry kDelayFloats[] = {{"time"}, {"feedback"}, {"mix"}};

constexpr ParamListEntry kBiquadInts[] = {{"enabled"}, {"mode"}};
constexpr ParamListEntry kBiquadFloats[] = {{"resonance"}, {"cutoff"}};

constexpr ParamListEntry kPatchInts[] = {{"extraParam0"}, {"extraParam1"}};
// Two oscillator children, oscillators[0] at 0 and oscillators[1] at 1; Patch has no float names,
// so its floats list in kClasses is empty.
constexpr ParamListEntry kPatchChildren[] = {{"oscillators", 2, C::Oscillator}};

// Thirteen positions, flags at 0 to gmSampleLength at 12; the spare names take positions too, so
// removing one would shift every later name off its registered slot.
constexpr ParamListEntry kOscillatorInts[] = {
    {"flags"},       {"waveform"},       {"transpose"},      {"sampleTranspose"}, {"tremoloShape"},
    {"tremoloRate"}, {"vibratoShape"},   {"vibratoRate"},    {"filterMode"},      {"spare9"},
    {"spare10"},     {"gmSampleOffset"}, {"gmSampleLength"},
};
constexpr ParamListEntry kOscillatorFloats[] = {
    {"pulseWidth"}, {"glide"},   {"detune"},  {"resonance"}, {"cutoff"},       {"attack"},
    {"decay"},      {"sustain"}, {"release"}, {"level"},     {"vibratoDepth"},
};
// Three children of one class at positions 0 to 2; visitObject takes each child's class from its
// entry here.
constexpr ParamListEntry kOscillatorChildren[] = {
    {"bankPlayer", 0, C::SamplePlayer}, {"gmPlayer", 0, C::SamplePlayer}, {"fixedPlayer", 0, C::SamplePlayer}};

constexpr ParamListEntry kReverbInts[] = {{"enabled"}};
constexpr ParamListEntry kReverbFloats[] = {{"mix"}, {"roomSize"}, {"damping"}, {"wetGain"}};

constexpr ParamListEntry kSamplePlayerInts[] = {{"loopStart"}, {"loopEnd"}, {"loopMode"}, {"bankIndex"}};
constexpr ParamListEntry kSamplePlayerFloats[] = {{"rateScale"}};

constexpr ParamListEntry kVocoderInts[] = {{"enabled"}};
constexpr ParamListEntry kVocoderFloats[] = {{"outputLevel"}, {"envelopeRate"}};

constexpr ParamListEntry kDistortionInts[] = {{"enabled"}, {"curve"}};
constexpr ParamListEntry kDistortionFloats[] = {{"amount"}};

// Indexed by ParamClass.
const ClassNames kClasses[kParamClassCount] = {
    {C::Channel, "Channel", kTagChannelOrBus, kChannelInts, kChannelFloats, kChannelChildren},
    {C::Bus, "Bus", kTagChannelOrBus, kBusInts, kBusFloats, kBusChildren},
    {C::Chorus, "Chorus", kTagChorus, kChorusInts, kChorusFloats, {}},
    {C::Delay, "Delay", kTagDelay, kDelayInts, kDelayFloats, {}},
    {C::BiquadFilter, "BiquadFilter", kTagBiquadFilter, kBiquadInts, kBiquadFloats, {}},
    {C::Patch, "Patch", kTagPatch, kPatchInts, {}, kPatchChildren},
    {C::Oscillator, "Oscillator", kTagOscillator, kOscillatorInts, kOscillatorFloats, kOscillatorChildren},
    {C::Reverb, "Reverb", kTagReverb, kReverbInts, kReverbFloats, {}},
    {C::SamplePlayer, "SamplePlayer", kTagSamplePlayer, kSamplePlayerInts, kSamplePlayerFloats, {}},
    {C::Vocoder, "Vocoder", kTagVocoder, kVocoderInts, kVocoderFloats, {}},
    {C::Distortion, "Distortion", kTagDistortion, kDistortionInts, kDistortionFloats, {}},
};

// "name" or "name[index]", split. index is nullopt without brackets; a malformed
// index gives false.
bool splitIndex(std::string_view text, std::string_view& name, std::optional<uint32_t>& index) {
    // Traced cases: "cutoff" gives name cutoff, no index, true; "octavePatch[3]" gives octavePatch
    // and 3; "", "a]", "[3]", "a[]", "a[3]b", "a[3][4]", "a[-1]" and an index too large for
    // uint32_t all give false.
    index.reset();
    const size_t open = text.find('[');
    if (open == std::string_view::npos) {
        name = text;
        // Without '[', an empty text or a stray ']' is malformed.
        return !text.empty() && text.find(']') == std::string_view::npos;
    }
    if (open == 0 || text.back() != ']') return false;
    name = text.substr(0, open);
    // The digits lie between '[' and the final ']': for "a[12]" (size 5, open 1) that is 2
    // characters starting at 2.
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so a rest such as "3][4" leaves end short and
    // fails; a sign or an overflow sets error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return false;
    index = value;
    return true;
}

// Position of a name in a list, or nullopt.
std::optional<uint32_t> findInList(std::span<const ParamListEntry> list, std::string_view text,
                                   const ParamListEntry** found = nullptr) {
    std::string_view name;
    std::optional<uint32_t> index;
    if (!splitIndex(text, name, index)) return std::nullopt;
    // position adds up the positions taken by earlier entries: in kChannelInts, "octavePatch[3]"
    // passes enabled and polyphony (2), then adds 3 for 5.
    uint32_t position = 0;
    for (const ParamListEntry& entry : list) {
        // The first entry with the name decides: a wrong index form returns nullopt here instead
        // of searching on, and found is written only on success.
        if (name == entry.name) {
            if (entry.arrayLength == 0) {
                if (index) return std::nullopt;
            } else {
                if (!index || *index >= entry.arrayLength) return std::nullopt;
                position += *index;
            }
            if (found != nullptr) *found = &entry;
            return position;
        }
        position += entry.arrayLength == 0 ? 1 : entry.arrayLength;
    }
    return std::nullopt;
}

// Inverse of findInList: position 5 in kChannelInts falls in octavePatch's range 2..13 and gives
// "octavePatch[3]"; a position past the list gives an empty string.
std::string nameInList(std::span<const ParamListEntry> list, uint32_t position) {
    uint32_t first = 0;
    for (const ParamListEntry& entry : list) {
        const uint32_t span = entry.arrayLength == 0 ? 1 : entry.arrayLength;
        if (position < first + span) {
            if (entry.arrayLength == 0) return entry.name;
            return std::string(entry.name) + "[" + std::to_string(position - first) + "]";
        }
        first += span;
    }
    return {};
}

// The entry that owns a position, or nullptr past the end; visitObject dereferences it only for
// positions below childCount, which checkCounts has matched to this list's length.
const ParamListEntry* entryAt(std::span<const ParamListEntry> list, uint32_t position) {
    uint32_t first = 0;
    for (const ParamListEntry& entry : list) {
        first += entry.arrayLength == 0 ? 1 : entry.arrayLength;
        if (position < first) return &entry;
    }
    return nullptr;
}

// "pan, volume, octavePatch[0..11]" for error messages.
std::string describe(std::span<const ParamListEntry> list) {
    std::string text;
    for (const ParamListEntry& entry : list) {
        if (!text.empty()) text += ", ";
        text += entry.name;
        if (entry.arrayLength != 0) text += "[0.." + std::to_string(entry.arrayLength - 1) + "]";
    }
    // An empty list reads "none" in the error text.
    return text.empty() ? "none" : text;
}

// Channel and Bus carry the same tag, so only the counts tell them apart here: 14 ints for a
// channel against 2 for a bus.
void checkCounts(const ParamObject& object, const ClassNames& names) {
    if (object.intCount != listLength(names.ints) || object.floatCount != listLength(names.floats) ||
        object.childCount != listLength(names.children) || object.classTag != names.tag) {
        throw std::logic_error(std::string("the parameter names of ") + names.name +
                               " no longer match the engine's registration");
    }
}

// The pointer comes from intParam or floatParam on the live object, so writing through it changes
// the synth; the pointer of the other kind stays null.
ParamField makeField(ParamObject& object, const ClassNames& names, ParamKind kind, uint32_t position,
                     std::string path) {
    ParamField field{std::move(path), names.paramClass, kind, position, names.tag, nullptr, nullptr};
    if (kind == ParamKind::Int) {
        field.intValue = &object.intParam(position);
    } else {
        field.floatValue = &object.floatParam(position);
    }
    return field;
}

// Paths grow one segment per level, e.g. "channels[2]" + ".patches[0]" + ".oscillators[1]" +
// ".cutoff"; each child's class comes from its table entry, and every object's counts are checked
// before any of its fields is visited.
void visitObject(ParamObject& object, ParamClass paramClass, const std::string& path,
                 const std::function<void(const ParamField&)>& visit) {
    const ClassNames& names = classNames(paramClass);
    checkCounts(object, names);
    for (uint32_t i = 0; i < object.intCount; ++i) {
        visit(makeField(object, names, ParamKind::Int, i, path + "." + nameInList(names.ints, i)));
    }
    for (uint32_t i = 0; i < object.floatCount; ++i) {
        visit(makeField(object, names, ParamKind::Float, i, path + "." + nameInList(names.floats, i)));
    }
    for (uint32_t i = 0; i < object.childCount; ++i) {
        visitObject(object.child(i), entryAt(names.children, i)->childClass, path + "." + nameInList(names.children, i),
                    visit);
    }
}

[[noreturn]] void badPath(std::string_view path, const std::string& what) {
    throw std::invalid_argument("parameter path '" + std::string(path) + "': " + what);
}

}  // namespace

// The enum value is the index, so kClasses must list the classes in enum order, as its first
// column repeats.
const ClassNames& classNames(ParamClass paramClass) {
    return kClasses[static_cast<int>(paramClass)];
}

// For kChannelInts: 1 + 1 + 12 = 14.
uint32_t listLength(std::span<const ParamListEntry> list) {
    uint32_t length = 0;
    for (const ParamListEntry& entry : list) length += entry.arrayLength == 0 ? 1 : entry.arrayLength;
    return length;
}

// Ints are tried before floats, so a name present in both lists would resolve to the int.
std::optional<ParamSlot> findParam(ParamClass paramClass, std::string_view name) {
    const ClassNames& names = classNames(paramClass);
    if (const auto position = findInList(names.ints, name)) return ParamSlot{ParamKind::Int, *position};
    if (const auto position = findInList(names.floats, name)) return ParamSlot{ParamKind::Float, *position};
    return std::nullopt;
}

// findInList sets entry only on a match, so it is read only after position has been checked.
std::optional<ChildSlot> findChild(ParamClass paramClass, std::string_view name) {
    const ParamListEntry* entry = nullptr;
    const auto position = findInList(classNames(paramClass).children, name, &entry);
    if (!position) return std::nullopt;
    return ChildSlot{*position, entry->childClass};
}

std::string paramName(ParamClass paramClass, ParamKind kind, uint32_t position) {
    const ClassNames& names = classNames(paramClass);
    return nameInList(kind == ParamKind::Int ? names.ints : names.floats, position);
}

std::string childName(ParamClass paramClass, uint32_t position) {
    return nameInList(classNames(paramClass).children, position);
}

ParamField findParamPath(Synth& synth, std::string_view path) {
    std::vector<std::string_view> segments;
    // Splits at every dot and keeps empty segments: "a..b" gives a, empty, b; an empty segment
    // later fails splitIndex inside findChild or findParam and is reported there.
    for (size_t begin = 0;;) {
        const size_t dot = path.find('.', begin);
        segments.push_back(path.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
        if (dot == std::string_view::npos) break;
        begin = dot + 1;
    }
    // A lone root such as "channels[0]" has no parameter segment.
    if (segments.size() < 2) badPath(path, "expected channels[i]. or buses[i]. followed by a parameter name");

    std::string_view rootName;
    std::optional<uint32_t> rootIndex;
    // The root must carry an index, so a bare "channels" is rejected.
    if (!splitIndex(segments[0], rootName, rootIndex) || !rootIndex) {
        badPath(path, "expected channels[0..15] or buses[0..3] at the start");
    }
    ParamObject* object = nullptr;
    ParamClass paramClass;
    // The bounds come from Synth::kChannels and Synth::kBuses; badPath never returns, so
    // paramClass is set on every path past this if.
    if (rootName == "channels" && *rootIndex < Synth::kChannels) {
        object = &synth.channels[*rootIndex];
        paramClass = ParamClass::Channel;
    } else if (rootName == "buses" && *rootIndex < Synth::kBuses) {
        object = &synth.buses[*rootIndex];
        paramClass = ParamClass::Bus;
    } else {
        badPath(path, "expected channels[0..15] or buses[0..3] at the start, not '" + std::string(segments[0]) + "'");
    }

    // Each segment between the root and the last one is a child part: "patches[0]" moves to a
    // Patch, then "oscillators[1]" moves to an Oscillator.
    for (size_t s = 1; s + 1 < segments.size(); ++s) {
        const ClassNames& names = classNames(paramClass);
        const auto child = findChild(paramClass, segments[s]);
        if (!child) {
            badPath(path, std::string(names.name) + " has no part '" + std::string(segments[s]) +
                              "' (parts: " + describe(names.children) + ")");
        }
        object = &object->child(child->position);
        paramClass = child->childClass;
    }

    const ClassNames& names = classNames(paramClass);
    const auto slot = findParam(paramClass, segments.back());
    if (!slot) {
        badPath(path, std::string(names.name) + " has no parameter '" + std::string(segments.back()) +
                          "' (ints: " + describe(names.ints) + "; floats: " + describe(names.floats) + ")");
    }
    // The counts are checked against the tables just before the field's storage is addressed.
    checkCounts(*object, names);
    return makeField(*object, names, slot->kind, slot->position, std::string(path));
}

// Channels come first, then buses, each walked depth first by visitObject; the callback sees every
// field with its full path.
void forEachParam(Synth& synth, const std::function<void(const ParamField&)>& visit) {
    for (int c = 0; c < Synth::kChannels; ++c) {
        visitObject(synth.channels[c], ParamClass::Channel, "channels[" + std::to_string(c) + "]", visit);
    }
    for (int b = 0; b < Synth::kBuses; ++b) {
        visitObject(synth.buses[b], ParamClass::Bus, "buses[" + std::to_string(b) + "]", visit);
    }
}

}  // namespace doziveda
