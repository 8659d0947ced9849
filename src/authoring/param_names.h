// Parameter names: the song toolchain's view of the synthesiser's registered
// parameters, by name instead of by (class tag, kind, list position).
//
// Each class has three name lists in registration order (ints, floats, children),
// so a name maps to its list position and back. An entry is one field or an array
// of consecutive positions ("octavePatch[0]" .. "octavePatch[11]"). Names are the
// engine's field names.
//
// On top of the tables, a path names one parameter of a whole Synth, spelled as the
// C++ member access would be: "channels[2].patches[0].oscillators[1].cutoff",
// "buses[0].sendMask", "buses[1].filterLeft.cutoff". Paths are resolved through
// the objects' own parameter lists, so a path reaches exactly the field the loader
// fills at that position.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace doziveda {

struct Synth;

enum class ParamClass : uint8_t {
    Channel,
    Bus,
    Chorus,
    Delay,
    BiquadFilter,
    Patch,
    Oscillator,
    Reverb,
    SamplePlayer,
    Vocoder,
    Distortion,
};
inline constexpr int kParamClassCount = 11;

enum class ParamKind : uint8_t { Int, Float };

// One entry of a name list. arrayLength 0: a single field taking one position;
// otherwise an array taking arrayLength consecutive positions.
struct ParamListEntry {
    const char* name;
    uint32_t arrayLength = 0;
    ParamClass childClass = ParamClass::Channel;  // children only
};

struct ClassNames {
    ParamClass paramClass;
    const char* name;  // "Oscillator"
    uint32_t tag;      // Channel and Bus both carry 0
    std::span<const ParamListEntry> ints;
    std::span<const ParamListEntry> floats;
    std::span<const ParamListEntry> children;
};

const ClassNames& classNames(ParamClass paramClass);

// Number of positions a list takes (arrays count each element).
uint32_t listLength(std::span<const ParamListEntry> list);

struct ParamSlot {
    ParamKind kind;
    uint32_t position;
};

struct ChildSlot {
    uint32_t position;
    ParamClass childClass;
};

// "cutoff", "octavePatch[3]". nullopt when the class has no such parameter (or the
// index is missing, superfluous or out of range).
std::optional<ParamSlot> findParam(ParamClass paramClass, std::string_view name);
// "patches[3]", "vocoder".
std::optional<ChildSlot> findChild(ParamClass paramClass, std::string_view name);

// The name at a position, "octavePatch[3]"; empty when the position is not in use.
std::string paramName(ParamClass paramClass, ParamKind kind, uint32_t position);
std::string childName(ParamClass paramClass, uint32_t position);

// One registered parameter of a Synth. Exactly one of intValue and floatValue is
// set, by kind.
struct ParamField {
    std::string path;
    ParamClass owner;
    ParamKind kind;
    uint32_t position;
    uint32_t tag;
    int32_t* intValue;
    float* floatValue;
};

// Resolves a path; throws std::invalid_argument naming the first segment that does
// not exist and the names that would.
ParamField findParamPath(Synth& synth, std::string_view path);

// Every registered parameter of the synth, in the loader's order: channels 0 to 15,
// then buses 0 to 3, each object's ints, then its floats, then its children.
void forEachParam(Synth& synth, const std::function<void(const ParamField&)>& visit);

}  // namespace doziveda
