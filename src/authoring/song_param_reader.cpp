/*
 * Applies a resolved song-text table to an engine parameter object, key by key. applyParamTable
 * looks each key up in the class's name lists, children first, then ints, then floats. Children
 * recurse into their own class, and values go through readIntValue, whose handling follows the
 * parameter's style, or through readFloatBits. Positions come from findEntry, which counts the
 * slots of the entries before a match. An oscillator's gmSample is applied before all other keys
 * and checked against the final waveform after them; every failure throws through failAt with the
 * key path, and unknown keys get hints.
 */
#include "authoring/song_param_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "authoring/name_suggestion.h"
#include "authoring/song_format_names.h"
#include "authoring/song_text_reader.h"
#include "foundation/param_object.h"
#include "voice/oscillator.h"

namespace doziveda {

namespace {

// Int parameters take any 32-bit pattern: signed, or unsigned up to 0xFFFFFFFF
// (masks written in hex).
constexpr int64_t kIntLow = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntHigh = std::numeric_limits<uint32_t>::max();

// Returns the entry named name and sets first to its slot, the sum of the slots before it: one for
// a plain entry, arrayLength for an array. With entries a, b[4], c, finding c gives first = 5.
// Counting is within the one list searched, so int, float and child positions are separate; on a
// miss it returns null with first set to the list's total.
const ParamListEntry* findEntry(std::span<const ParamListEntry> list, const std::string& name, uint32_t& first) {
    first = 0;
    for (const ParamListEntry& entry : list) {
        if (name == entry.name) return &entry;
        first += entry.arrayLength == 0 ? 1 : entry.arrayLength;
    }
    return nullptr;
}

// Every key name a class accepts (ints, then floats, then children), for the unknown-key message
// and its suggestions.
std::vector<std::string> keyNames(const ClassNames& names) {
    std::vector<std::string> keys;
    for (auto list : {names.ints, names.floats, names.children}) {
        for (const ParamListEntry& entry : list) keys.emplace_back(entry.name);
    }
    return keys;
}

// The tables below keyPath (of class paramClass) where name is a parameter, as
// "[channel.3.biquadFilter]", for a key written one table too high; element 0 stands
// for an array of parts.
void partsHolding(ParamClass paramClass, const std::string& name, const std::string& keyPath,
                  std::vector<std::string>& found) {
    // Depth-first, so a part's own match is listed before matches deeper inside it;
    // applyParamTable shows at most the first three.
    for (const ParamListEntry& child : classNames(paramClass).children) {
        const std::string path =
            child.arrayLength == 0 ? joinKey(keyPath, child.name) : joinKey(joinKey(keyPath, child.name), "0");
        const ClassNames& names = classNames(child.childClass);
        uint32_t first = 0;
        if (findEntry(names.ints, name, first) != nullptr || findEntry(names.floats, name, first) != nullptr) {
            found.push_back("[" + path + "]");
        }
        partsHolding(child.childClass, name, path, found);
    }
}

std::vector<std::string> valueNames(std::span<const NamedValue> names) {
    std::vector<std::string> list;
    for (const NamedValue& value : names) list.emplace_back(value.name);
    return list;
}

int32_t readIntValue(const toml::node& node, const std::string& path, ParamClass paramClass, uint32_t position,
                     const ParamReaderContext& context) {
    const ParamStyle style = paramStyle(paramClass, ParamKind::Int, position);
    const auto asInt = [&](const toml::node& n) {
        // readInteger accepts kIntLow to kIntHigh, and the int32_t cast keeps the low 32 bits, so
        // 0xFFFFFFFF is stored as -1.
        return static_cast<int32_t>(readInteger(n, path, kIntLow, kIntHigh));
    };
    switch (style.style) {
        case ValueStyle::Number:
            // A SamplePlayer's int at position 3 may be written as a [[samples]] name, which is
            // replaced by its bank number from context; the error lists the known names in the
            // map's sorted order.
            if (paramClass == ParamClass::SamplePlayer && position == 3 && node.is_string()) {
                const std::string name = readString(node, path);
                const auto found = context.sampleNumbers.find(name);
                if (found == context.sampleNumbers.end()) {
                    std::string known;
                    std::vector<std::string> sampleNames;
                    for (const auto& [sampleName, number] : context.sampleNumbers) {
                        known += (known.empty() ? "" : ", ") + sampleName;
                        sampleNames.push_back(sampleName);
                    }
                    failAt(node, path,
                           "no sample named '" + name + "' in [[samples]]" + didYouMean(name, sampleNames) +
                               (known.empty() ? std::string(" (the song has no named samples)")
                                              : " (named: " + known + ")"));
                }
                return found->second;
            }
            return asInt(node);
        case ValueStyle::Switch:
            // true and false store 1 and 0; any in-range integer passes as is.
            if (node.is_boolean()) return readBool(node, path) ? 1 : 0;
            if (!node.is_integer())
                failAt(node, path, "expected true, false or an integer, found " + describeType(node));
            return asInt(node);
        case ValueStyle::Choice:
            if (node.is_string()) {
                const std::string name = readString(node, path);
                // A name becomes its listed value; a plain integer is not checked against the
                // list.
                const auto value = namedValue(style.names, name);
                if (!value) {
                    failAt(node, path,
                           "unknown " + std::string(style.what) + " '" + name + "'" +
                               didYouMean(name, valueNames(style.names)) + " (known: " + nameList(style.names) + ")");
                }
                return *value;
            }
            if (!node.is_integer()) {
                failAt(node, path,
                       "expected a " + std::string(style.what) + " name or a number, found " + describeType(node));
            }
            return asInt(node);
        case ValueStyle::Flags: {
            auto flagOf = [&](const toml::node& n) -> uint32_t {
                if (n.is_string()) {
                    const std::string name = readString(n, path);
                    const auto value = namedValue(style.names, name);
                    if (!value) {
                        failAt(n, path,
                               "unknown flag '" + name + "'" + didYouMean(name, valueNames(style.names)) +
                                   " (known: " + nameList(style.names) + ")");
                    }
                    return static_cast<uint32_t>(*value);
                }
                if (!n.is_integer()) failAt(n, path, "expected a flag name or a number, found " + describeType(n));
                return static_cast<uint32_t>(asInt(n));
            };
            // A list ORs its elements, each a flag name or a number: a name worth 1 with the
            // number 4 gives 5. A single name or number stands alone.
            if (const toml::array* list = node.as_array()) {
                uint32_t bits = 0;
                for (const toml::node& element : *list) bits |= flagOf(element);
                return static_cast<int32_t>(bits);
            }
            return static_cast<int32_t>(flagOf(node));
        }
        case ValueStyle::ChannelMask:
            if (const toml::array* list = node.as_array()) {
                uint32_t bits = 0;
                // Each listed channel sets its bit, and a repeated channel changes nothing: [0, 3]
                // gives 1 | 8 = 9. A plain integer is taken as the whole mask.
                for (const toml::node& element : *list) bits |= 1u << readInteger(element, path, 0, 15);
                return static_cast<int32_t>(bits);
            }
            if (!node.is_integer()) {
                failAt(node, path, "expected a list of channels 0 to 15 or a number, found " + describeType(node));
            }
            return asInt(node);
    }
    // Reached only for a style outside the cases above, which is read as a plain integer.
    return asInt(node);
}

void setParam(ParamObject& object, ParamClass paramClass, ParamKind kind, uint32_t position, const toml::node& node,
              const std::string& path, const ParamReaderContext& context) {
    if (kind == ParamKind::Int) {
        // position indexes the object's int or float slots, as findEntry counted them for that
        // kind.
        object.intParam(position) = readIntValue(node, path, paramClass, position, context);
    } else {
        object.floatParam(position) = readFloatBits(node, path);
    }
}

// gmSample: the named SoundFont sample with its loop and pitch, before the
// oscillator's own keys (which override).
void applyGmSample(Oscillator& oscillator, const ResolvedTable& table, const std::string& keyPath,
                   const ParamReaderContext& context) {
    const ResolvedTable::Entry* entry = table.find("gmSample");
    if (entry == nullptr) return;
    const std::string path = joinKey(keyPath, "gmSample");
    if (entry->value == nullptr) failAt(entry->key->source(), path, "expected a sample name, found a table");
    const std::string name = readString(*entry->value, path);
    // An empty soundFont function means there is no SoundFont, reported at the gmSample value.
    if (!context.soundFont) failAt(*entry->value, path, "no SoundFont to look the name up in");
    const SoundFont& font = context.soundFont(*entry->value, path);
    GmSampleRange range;
    // A lookup failure from the SoundFont becomes a compile error pointing at the gmSample value.
    try {
        range = font.find(name);
    } catch (const SoundFontError& e) {
        failAt(*entry->value, path, e.what());
    }
    oscillator.waveform = kWaveGmSample;
    oscillator.gmSampleOffset = static_cast<int32_t>(range.offset);
    oscillator.gmSampleLength = static_cast<int32_t>(range.length);
    SamplePlayer& player = oscillator.gmPlayer;
    player.rateScale = range.rateScale();
    // Without a loop in the SoundFont, the player's loop settings are left as they were.
    if (range.hasLoop) {
        player.loopStart = range.loopStart;
        player.loopEnd = range.loopEnd;
        player.loopMode = kLoopForward;
    }
}

// gmSample laid over a preset whose oscillator plays another waveform would set
// the sample and leave it unplayed; a waveform laid over the gmSample (a table
// turning a preset's sample oscillator into another sound) is meant.
void checkGmWaveform(const Oscillator& oscillator, const ResolvedTable& table, const std::string& keyPath) {
    const ResolvedTable::Entry* gm = table.find("gmSample");
    const ResolvedTable::Entry* waveform = table.find("waveform");
    // No complaint unless gmSample was given and the oscillator ended on another waveform once
    // every key was applied.
    if (gm == nullptr || gm->value == nullptr || oscillator.waveform == kWaveGmSample) return;
    // A waveform entry from a higher layer than the gmSample's passes; one from the same or a
    // lower layer is refused.
    if (waveform == nullptr || waveform->value == nullptr || waveform->layer > gm->layer) return;
    std::string written = "another waveform";
    if (const auto name = waveform->value->value<std::string>()) {
        written = "waveform = \"" + *name + "\"";
    } else if (const auto number = waveform->value->value<int64_t>()) {
        written = "waveform = " + std::to_string(*number);
    }
    failAt(*gm->value, joinKey(keyPath, "gmSample"),
           "a GM sample plays only with waveform = \"gm\", but this oscillator has " + written + " (" +
               sourceText(waveform->value->source()) + "); add waveform = \"gm\" beside gmSample");
}

}  // namespace

void applyParamTable(ParamObject& object, ParamClass paramClass, const ResolvedTable& table, const std::string& keyPath,
                     const ParamReaderContext& context, const std::set<std::string>& skip) {
    const ClassNames& names = classNames(paramClass);
    if (paramClass == ParamClass::Oscillator) {
        // gmSample goes first so that keys in the same table, read in the loop below, override
        // what it sets.
        applyGmSample(static_cast<Oscillator&>(object), table, keyPath, context);
    }
    for (const auto& [name, entry] : table.entries) {
        if (skip.count(name) != 0) continue;
        // Already applied above; it is not a name in the class lists and would otherwise be
        // reported as unknown.
        if (paramClass == ParamClass::Oscillator && name == "gmSample") continue;
        const std::string path = joinKey(keyPath, name);
        uint32_t first = 0;
        if (const ParamListEntry* child = findEntry(names.children, name, first)) {
            if (!entry.table) {
                failAt(*entry.value, path,
                       std::string("expected a table of ") + classNames(child->childClass).name + " settings, found " +
                           describeType(*entry.value));
            }
            if (child->arrayLength == 0) {
                // Nested tables are applied with no skip set: skip covers only the caller's own
                // keys at this level.
                applyParamTable(object.child(first), child->childClass, *entry.table, path, context);
                continue;
            }
            for (const auto& [index, element] : entry.table->entries) {
                const std::string elementPath = joinKey(path, index);
                uint32_t i = 0;
                // Indices must be plain decimal below arrayLength, with no sign, no extra
                // characters and no leading zero: for eight parts '3' passes, while '03', '8' and
                // '3x' fail.
                const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), i);
                if (error != std::errc() || end != index.data() + index.size() || i >= child->arrayLength ||
                    (index.size() > 1 && index[0] == '0')) {
                    failAt(element.key->source(), elementPath,
                           std::string(name) + " are numbered 0 to " + std::to_string(child->arrayLength - 1));
                }
                if (!element.table) {
                    failAt(*element.value, elementPath,
                           std::string("expected a table of ") + classNames(child->childClass).name +
                               " settings, found " + describeType(*element.value));
                }
                // Element i is child slot first + i, so the elements of one array child occupy
                // consecutive slots.
                applyParamTable(object.child(first + i), child->childClass, *element.table, elementPath, context);
            }
            continue;
        }
        ParamKind kind = ParamKind::Int;
        // Ints are searched before floats; findEntry resets first, so it ends up as a position
        // within whichever kind matched.
        const ParamListEntry* param = findEntry(names.ints, name, first);
        if (param == nullptr) {
            kind = ParamKind::Float;
            param = findEntry(names.floats, name, first);
        }
        if (param == nullptr) {
            // The known-key list also names gmSample for oscillators and the caller's skipped
            // keys, since both are valid at this level.
            std::vector<std::string> known = keyNames(names);
            if (paramClass == ParamClass::Oscillator) known.emplace_back("gmSample");
            known.insert(known.end(), skip.begin(), skip.end());
            std::string keys;
            for (const std::string& key : known) keys += (keys.empty() ? "" : ", ") + key;
            std::vector<std::string> parts;
            // If the key is a parameter of a nested part, the hint points there (at most three
            // places); otherwise a spelling suggestion is drawn from the known keys.
            partsHolding(paramClass, name, keyPath, parts);
            std::string hint;
            for (size_t i = 0; i < parts.size() && i < 3; ++i)
                hint += (i == 0 ? ": it belongs in " : " or ") + parts[i];
            if (hint.empty()) hint = didYouMean(name, known);
            failAt(entry.key->source(), path,
                   "unknown key '" + name + "'" + hint + " (" + names.name + " keys: " + keys + ")");
        }
        // A parameter written as a table is refused at its key.
        if (entry.table) failAt(entry.key->source(), path, "expected a value, found a table");
        if (param->arrayLength == 0) {
            setParam(object, paramClass, kind, first, *entry.value, path, context);
            continue;
        }
        const toml::array* list = entry.value->as_array();
        // An array parameter takes a list of up to arrayLength values. A shorter list sets only
        // the leading slots and leaves the rest unchanged, so [1, 2] on a four-slot array changes
        // slots 0 and 1.
        if (list == nullptr || list->size() > param->arrayLength) {
            failAt(*entry.value, path, "expected a list of at most " + std::to_string(param->arrayLength) + " values");
        }
        for (size_t i = 0; i < list->size(); ++i) {
            setParam(object, paramClass, kind, first + static_cast<uint32_t>(i), *list->get(i),
                     path + "[" + std::to_string(i) + "]", context);
        }
    }
    // Runs after the loop, so a waveform written in this table is already in place when it is
    // compared.
    if (paramClass == ParamClass::Oscillator) checkGmWaveform(static_cast<Oscillator&>(object), table, keyPath);
}

}  // namespace doziveda
