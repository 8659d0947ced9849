/*
 * Reads the events of a song text into pending per-channel lists: a note-on list, a note-off list
 * and one list per controller at index 2 + its number. Sources are explicit notes, note-ons and
 * note-offs, step sequences, controller moves, sweeps and MIDI imports. Every event passes
 * addOrFail, which checks its tick range, its frame position through samplesPerTick_ and the
 * 65,535-event limit. writeTo then sorts each list by tick, fits all ticks into the shared table
 * of gaps with quantiseDeltas and hands the events to the SongWriter. It also counts notes cut
 * short by a channel's polyphony and fills the compile report. Bad input is reported through
 * failAt with the path of the value at fault.
 */
#include "authoring/event_collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "authoring/delta_quantiser.h"
#include "authoring/midi_file.h"
#include "authoring/name_suggestion.h"
#include "authoring/note_sequence.h"
#include "authoring/song_compiler.h"
#include "authoring/song_format_names.h"
#include "authoring/song_text_reader.h"
#include "authoring/song_writer.h"
#include "authoring/text_format.h"
#include "engine/synth.h"

namespace doziveda {

namespace {

// The last tick an event may fall on, 4294967295, held as a signed 64-bit value so that it can
// bound readInteger and be compared with sums of ticks.
constexpr int64_t kLastTick = std::numeric_limits<uint32_t>::max();

// Path of a list item for messages: element("notes", 2) gives "notes[2]".
std::string element(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// A note is either a name looked up with noteNumber or a plain number from 0 to 127; a name that
// is not a note fails at its own node.
int readNote(const toml::node& node, const std::string& path) {
    if (node.is_string()) {
        const std::string name = readString(node, path);
        const auto note = noteNumber(name);
        if (!note) failAt(node, path, "'" + name + "' is not a note name (C4, F#3, Bb2 ... within C-1 to G9)");
        return *note;
    }
    return static_cast<int>(readInteger(node, path, 0, 127));
}

int readControllerNumber(const toml::node& node, const std::string& path) {
    if (node.is_string()) {
        const std::string name = readString(node, path);
        const auto number = controllerNumber(name);
        // An unknown name fails with a close match if there is one, and with every controller that
        // has a name, gathered from controllerName over 0 to kControllers - 1.
        if (!number) {
            std::string known;
            std::vector<std::string> names;
            for (int n = 0; n < EventCollector::kControllers; ++n) {
                if (const char* c = controllerName(n)) {
                    known += (known.empty() ? "" : ", ") + std::string(c);
                    names.emplace_back(c);
                }
            }
            failAt(node, path,
                   "unknown controller '" + name + "'" + didYouMean(name, names) + " (numbers 0 to 33, or: " + known +
                       ")");
        }
        return *number;
    }
    return static_cast<int>(readInteger(node, path, 0, EventCollector::kControllers - 1));
}

// A route's notes: a list of notes (numbers or names) and [low, high] ranges.
std::vector<std::pair<uint8_t, uint8_t>> readNoteRanges(const toml::node& node, const std::string& path) {
    const toml::array& list = readArray(node, path);
    if (list.empty()) failAt(node, path, "expected at least one note or [low, high] range");
    std::vector<std::pair<uint8_t, uint8_t>> ranges;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::node& item = *list.get(i);
        // A nested list must be exactly [low, high]; a single note becomes the range [n, n], so
        // whoever reads the ranges treats both forms alike.
        if (const toml::array* range = item.as_array()) {
            if (range->size() != 2) failAt(item, at, "a note range is [low, high]");
            const int low = readNote(*range->get(0), at);
            const int high = readNote(*range->get(1), at);
            if (low > high) failAt(item, at, "the range's low note is above its high note");
            ranges.emplace_back(uint8_t(low), uint8_t(high));
        } else {
            const int note = readNote(item, at);
            ranges.emplace_back(uint8_t(note), uint8_t(note));
        }
    }
    return ranges;
}

// How one kind of event is written: its fields, and an example, both for messages.
struct EventShape {
    const char* form;     // "[tick, length, note, velocity]"
    const char* example;  // "[0, 96, \"C4\", 100]"
    size_t fields;
    size_t optional;  // trailing fields that may be left out
};

// fields counts every value of an event and optional counts those at its end that may be dropped;
// only a note's velocity may be, so [0, 96, "C4"] is accepted and gets velocity 100 in readNotes.
constexpr EventShape kNoteShape{"[tick, length, note, velocity]", "[0, 96, \"C4\", 100]", 4, 1};
constexpr EventShape kNoteOnShape{"[tick, note, velocity]", "[0, \"C4\", 100]", 3, 0};
constexpr EventShape kNoteOffShape{"[tick, note]", "[96, \"C4\"]", 2, 0};
constexpr EventShape kControllerShape{"[tick, controller, value]", "[0, \"osc0.cutoff\", 64]", 3, 0};

// A list of events of one shape. A newcomer's usual slips get a hint: a string of
// notes (a step sequence, which has a table of its own) and a single event written
// without the outer list.
const toml::array& readEventList(const toml::node& node, const std::string& path, const EventShape& shape) {
    const toml::array* list = node.as_array();
    if (list == nullptr) {
        std::string message = std::string("expected a list of ") + shape.form + ", such as [" + shape.example +
                              "], found " + describeType(node);
        // The string hint is given only for the four-field note shape, where a string of notes
        // most likely meant a step sequence.
        if (node.is_string() && shape.fields == kNoteShape.fields) {
            message +=
                "; notes written as a string are a step sequence: [[channel.N.sequence]] with `step` and "
                "`notes`";
        }
        failAt(node, path, message);
    }
    // Only the first item is checked here: a list of bare values such as [0, 96, "C4", 100] is one
    // event written without its outer list; the remaining items are checked one by one by
    // readTuple.
    if (!list->empty() && !list->get(0)->is_array() && !list->get(0)->is_table()) {
        failAt(*list->get(0), path,
               std::string("expected ") + shape.form + ", found " + describeType(*list->get(0)) +
                   "; each event is a list of its own: [" + shape.example + ", ...]");
    }
    return *list;
}

// One event: a list of shape.fields values (the last shape.optional may be left out).
const toml::array& readTuple(const toml::node& node, const std::string& path, const EventShape& shape) {
    const toml::array* tuple = node.as_array();
    // A tuple is accepted with from fields - optional up to fields values: for a note, 3 or 4; for
    // a controller move, exactly 3.
    if (tuple == nullptr || tuple->size() > shape.fields || tuple->size() + shape.optional < shape.fields) {
        const std::string found =
            tuple == nullptr ? describeType(node) : "a list of " + std::to_string(tuple->size()) + " values";
        failAt(node, path, std::string("expected ") + shape.form + ", such as " + shape.example + ", found " + found);
    }
    return *tuple;
}

// Reads one field of an event; a failure names the field within the event's form.
template <typename Read>
auto readField(const EventShape& shape, const char* field, Read read) {
    // Appending the field's name tells which value of the event was wrong, for example "... (the
    // note of [tick, length, note, velocity])".
    try {
        return read();
    } catch (const SongCompileError& e) {
        throw SongCompileError(std::string(e.what()) + " (the " + field + " of " + shape.form + ")");
    }
}

// Checks that a table has only the keys named.
void checkKeys(const toml::table& table, const std::string& path, const std::set<std::string>& known) {
    // The first key not in known fails, with a close match if didYouMean finds one and with every
    // allowed key, listed in the set's sorted order.
    for (auto&& [key, value] : table) {
        if (known.count(std::string(key.str())) == 0) {
            std::string list;
            for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
            failAt(key.source(), joinKey(path, key.str()),
                   "unknown key '" + std::string(key.str()) + "'" +
                       didYouMean(key.str(), std::vector<std::string>(known.begin(), known.end())) + " (keys: " + list +
                       ")");
        }
    }
}

const toml::node* optionalKey(const toml::table& table, const char* key) {
    return table.get(key);
}

// plural(1, "note", "notes") gives "1 note"; plural(3, "note", "notes") gives "3 notes".
std::string plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Fits a MIDI file's events into room: controller moves go first; if the notes
// alone still do not fit, the import ends at the tick of the first note-on that
// does not, and the notes sounding then end there. Returns what was left out, or ""
// when everything fits.
// offset (ticks) and ticksPerSecond place the events in the song, for the message.
std::string trimToFit(std::vector<ImportedEvent>& events, size_t room, double ticksPerSecond, uint64_t offset) {
    // Nothing is dropped when the events already fit; otherwise every controller move is dropped
    // first, since notes are kept as long as they can be.
    if (events.size() <= room) return "";
    const size_t before = events.size();
    std::vector<ImportedEvent> notes;
    for (const ImportedEvent& e : events) {
        if (e.kind != ImportedEvent::Kind::controller) notes.push_back(e);
    }
    const size_t controllers = before - notes.size();
    std::string what = withCommas(before) + " events are more than the song has room for (" + withCommas(room) +
                       " of the 65,535 an image holds): left out " + withCommas(controllers) + " controller moves";
    // When the notes alone fit, only controllers are lost and the song keeps its full length.
    if (notes.size() <= room) {
        events = std::move(notes);
        return what;
    }
    // Keep note-ons while they and a note-off for every note then sounding fit.
    std::map<std::pair<int, int>, int> sounding;  // (synth channel, note) -> note-ons not yet ended
    // open counts notes started and not yet ended: each kept note-on reserves room for the
    // note-off that will close it.
    size_t open = 0;
    std::vector<ImportedEvent> kept;
    uint32_t end = 0;
    size_t i = 0;  // the first note event left out
    for (; i < notes.size(); ++i) {
        const ImportedEvent& e = notes[i];
        int& count = sounding[{e.synthChannel, e.data1}];
        if (e.kind == ImportedEvent::Kind::noteOn) {
            // A note-on is kept only if it, the events already kept and a note-off for every open
            // note, its own included, still fit: with room 10, 6 kept and 2 open, 6 + 2 + 2 = 10
            // fits, and one more note-on would not.
            if (kept.size() + open + 2 > room) break;
            ++count;
            ++open;
        } else if (count > 0) {
            --count;
            --open;
        } else {
            continue;  // ends no note: nothing is lost, and no room was kept for it
        }
        kept.push_back(e);
    }
    // The cut falls at the tick of the first note event left out; if the loop ran through, end is
    // the last note event's tick and nothing after it is dropped.
    end = i < notes.size() ? notes[i].tick : notes.back().tick;
    // Every note still sounding at the cut gets a note-off at end. These fill exactly the room
    // reserved through open, so the kept events never exceed room.
    for (const auto& [key, count] : sounding) {
        for (int k = 0; k < count; ++k) {
            kept.push_back({uint8_t(key.first), end, ImportedEvent::Kind::noteOff, uint8_t(key.second), 0});
        }
    }
    const size_t dropped = notes.size() - i;
    events = std::move(kept);
    // The end is shown as song time: the cut's tick plus the import's offset, divided by
    // ticksPerSecond.
    const std::string at = formatSongTime(double(uint64_t(end) + offset) / ticksPerSecond);
    return what + ", and the song ends at " + at + " (" + withCommas(dropped) + " note events after it left out)";
}

}  // namespace

// Also the order in which readChannel reads a channel's keys, and so the order among events of one
// tick that writeTo's stable sort keeps.
const std::vector<std::string>& EventCollector::channelKeys() {
    static const std::vector<std::string> keys = {"note_on", "note_off", "notes", "sequence", "controllers", "sweep"};
    return keys;
}

// Returns false without adding once count_ reaches SongWriter::kMaxEvents; tick, data and velocity
// are narrowed to their stored widths, so callers check their ranges first.
bool EventCollector::add(int channel, int list, uint64_t tick, int data, int velocity) {
    if (count_ >= SongWriter::kMaxEvents) return false;
    lists_[channel][list].push_back(
        {static_cast<uint32_t>(tick), static_cast<uint8_t>(data), static_cast<uint8_t>(velocity)});
    ++count_;
    return true;
}

void EventCollector::addOrFail(const toml::node& node, const std::string& path, int channel, int list, uint64_t tick,
                               int data, int velocity) {
    // An event must fall on a tick a list can hold and, at samplesPerTick_ frames a tick, before
    // frame 2^31; the negated comparison also rejects a product that is not a number.
    if (tick > static_cast<uint64_t>(kLastTick)) {
        failAt(node, path, "the event falls at tick " + std::to_string(tick) + ", past the last tick 4294967295");
    }
    if (!(static_cast<double>(tick) * samplesPerTick_ < 2147483648.0)) {
        failAt(node, path,
               "the event at tick " + std::to_string(tick) +
                   " falls at or beyond 2^31 frames (13.5 hours), the end of "
                   "the time a song can reach");
    }
    if (!add(channel, list, tick, data, velocity)) {
        failAt(node, path, "the song has more than 65,535 events, the most an image can play");
    }
}

// Each key of channelKeys found in the table goes to its own reader, in that list's order rather
// than the order of the text.
void EventCollector::readChannel(int channel, const ResolvedTable& table, const std::string& keyPath) {
    for (const std::string& key : channelKeys()) {
        const ResolvedTable::Entry* entry = table.find(key);
        if (entry == nullptr) continue;
        const std::string path = joinKey(keyPath, key);
        if (entry->value == nullptr) {
            // [channel.N.sequence] instead of [[channel.N.sequence]]: a table, not a list.
            const bool tables = key == "sequence" || key == "sweep";
            failAt(entry->key->source(), path,
                   tables ? "expected a list of tables, found a table; write each one as [[" + path + "]]"
                          : std::string("expected a list, found a table"));
        }
        const toml::node& node = *entry->value;
        if (key == "note_on") readNoteOns(channel, node, path);
        if (key == "note_off") readNoteOffs(channel, node, path);
        if (key == "notes") readNotes(channel, node, path);
        if (key == "sequence") readSequences(channel, node, path);
        if (key == "controllers") readControllers(channel, node, path);
        if (key == "sweep") readSweeps(channel, node, path);
    }
}

// Each note becomes two events: a note-on at tick and a note-off at tick + length in the off list,
// so [0, 96, "C4"] gives an on at 0 with velocity 100 and an off at 96; a length of at least 1
// keeps the off after the on.
void EventCollector::readNotes(int channel, const toml::node& node, const std::string& path) {
    const EventShape& shape = kNoteShape;
    const toml::array& list = readEventList(node, path, shape);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::array& note = readTuple(*list.get(i), at, shape);
        const int64_t tick = readField(shape, "tick", [&] { return readInteger(*note.get(0), at, 0, kLastTick); });
        const int64_t length = readField(shape, "length", [&] { return readInteger(*note.get(1), at, 1, kLastTick); });
        const int pitch = readField(shape, "note", [&] { return readNote(*note.get(2), at); });
        const int velocity =
            note.size() > 3
                ? readField(shape, "velocity", [&] { return static_cast<int>(readInteger(*note.get(3), at, 1, 127)); })
                : 100;
        addOrFail(*list.get(i), at, channel, kNoteOnList, uint64_t(tick), pitch, velocity);
        // The sum is taken in 64 bits: a tick and a length near 4294967295 each can pass 32 bits
        // together, and addOrFail then rejects the note-off.
        addOrFail(*list.get(i), at, channel, kNoteOffList, uint64_t(tick) + uint64_t(length), pitch, 0);
    }
}

void EventCollector::readNoteOns(int channel, const toml::node& node, const std::string& path) {
    const EventShape& shape = kNoteOnShape;
    const toml::array& list = readEventList(node, path, shape);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::array& event = readTuple(*list.get(i), at, shape);
        const int64_t tick = readField(shape, "tick", [&] { return readInteger(*event.get(0), at, 0, kLastTick); });
        const int pitch = readField(shape, "note", [&] { return readNote(*event.get(1), at); });
        // Unlike a note's, a bare note-on's velocity may be 0; writeTo's voice count gives such
        // note-ons no voice.
        const int velocity =
            readField(shape, "velocity", [&] { return static_cast<int>(readInteger(*event.get(2), at, 0, 127)); });
        addOrFail(*list.get(i), at, channel, kNoteOnList, uint64_t(tick), pitch, velocity);
    }
}

void EventCollector::readNoteOffs(int channel, const toml::node& node, const std::string& path) {
    const EventShape& shape = kNoteOffShape;
    const toml::array& list = readEventList(node, path, shape);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::array& event = readTuple(*list.get(i), at, shape);
        const int64_t tick = readField(shape, "tick", [&] { return readInteger(*event.get(0), at, 0, kLastTick); });
        const int pitch = readField(shape, "note", [&] { return readNote(*event.get(1), at); });
        // Note-offs are stored with velocity 0 and are not paired with note-ons here.
        addOrFail(*list.get(i), at, channel, kNoteOffList, uint64_t(tick), pitch, 0);
    }
}

void EventCollector::readControllers(int channel, const toml::node& node, const std::string& path) {
    const EventShape& shape = kControllerShape;
    const toml::array& list = readEventList(node, path, shape);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::array& event = readTuple(*list.get(i), at, shape);
        const int64_t tick = readField(shape, "tick", [&] { return readInteger(*event.get(0), at, 0, kLastTick); });
        const int number = readField(shape, "controller", [&] { return readControllerNumber(*event.get(1), at); });
        const int value =
            readField(shape, "value", [&] { return static_cast<int>(readInteger(*event.get(2), at, 0, 127)); });
        // Controller moves go to list 2 + controller number, after the note-on and note-off lists,
        // with the value stored as the event's data.
        addOrFail(*list.get(i), at, channel, 2 + number, uint64_t(tick), value, 0);
    }
}

void EventCollector::readSequences(int channel, const toml::node& node, const std::string& path) {
    const toml::array& list = readArray(node, path);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::table& table = readTable(*list.get(i), at);
        // A sequence's keys are checked first, so a misspelt key fails before any of its values
        // are read.
        checkKeys(table, at, {"notes", "step", "at", "velocity", "gate", "repeat", "transpose"});
        const toml::node* notes = optionalKey(table, "notes");
        const toml::node* step = optionalKey(table, "step");
        if (notes == nullptr || step == nullptr) {
            failAt(table, at, "a sequence needs `notes` and `step`, such as step = 48, notes = \"C4 - E4 .\"");
        }
        const int64_t stepTicks = readInteger(*step, joinKey(at, "step"), 1, kLastTick);
        // Defaults: at 0, velocity 100, repeat once, no transpose, and gate 1, a note held for all
        // its steps.
        const int64_t start = table.get("at") ? readInteger(*table.get("at"), joinKey(at, "at"), 0, kLastTick) : 0;
        const int velocity =
            table.get("velocity")
                ? static_cast<int>(readInteger(*table.get("velocity"), joinKey(at, "velocity"), 1, 127))
                : 100;
        const int64_t repeat =
            table.get("repeat") ? readInteger(*table.get("repeat"), joinKey(at, "repeat"), 1, 65535) : 1;
        const int64_t transpose =
            table.get("transpose") ? readInteger(*table.get("transpose"), joinKey(at, "transpose"), -127, 127) : 0;
        double gate = 1.0;
        if (const toml::node* g = table.get("gate")) {
            gate = readNumber(*g, joinKey(at, "gate"));
            // Written as a negation so that a gate which is not a number fails too.
            if (!(gate > 0.0 && gate <= 1.0))
                failAt(*g, joinKey(at, "gate"), "the gate is a fraction above 0, at most 1");
        }
        NoteSequence sequence;
        try {
            // A parse error from parseNoteSequence is reported at the notes string, with the
            // parser's own message.
            sequence = parseNoteSequence(readString(*notes, joinKey(at, "notes")), velocity);
        } catch (const std::invalid_argument& e) {
            failAt(*notes, joinKey(at, "notes"), e.what());
        }
        // Repeats follow one another with no gap: repeat r starts r x sequence.steps steps after
        // at.
        for (int64_t r = 0; r < repeat; ++r) {
            for (const SequenceNote& note : sequence.notes) {
                const int pitch = note.note + static_cast<int>(transpose);
                if (pitch < 0 || pitch > 127) {
                    failAt(*notes, joinKey(at, "notes"), "transposed, a note falls outside 0 to 127");
                }
                const uint64_t stepIndex = uint64_t(r) * sequence.steps + note.step;
                // The bound is tested before multiplying: with step 48, a step index above
                // 4294967295 / 48 = 89478485 would put the note-on past the last tick.
                if (stepIndex > uint64_t(kLastTick) / uint64_t(stepTicks)) {
                    failAt(*notes, joinKey(at, "notes"), "the sequence runs past the last tick 4294967295");
                }
                // start and the product each stay within 32 bits, so their 64-bit sum cannot wrap;
                // a sum past the last tick is rejected by addOrFail.
                const uint64_t on = uint64_t(start) + stepIndex * uint64_t(stepTicks);
                // The length is steps held x step x gate, rounded and at least 1 tick: 2 steps of
                // 48 at gate 0.5 hold 48 ticks, and one step of 48 at gate 0.001 rounds to 0 and
                // becomes 1.
                const double held = double(note.steps) * double(stepTicks) * gate;
                const uint64_t length = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(held)));
                addOrFail(*notes, joinKey(at, "notes"), channel, kNoteOnList, on, pitch, note.velocity);
                addOrFail(*notes, joinKey(at, "notes"), channel, kNoteOffList, on + length, pitch, 0);
            }
        }
    }
}

void EventCollector::readSweeps(int channel, const toml::node& node, const std::string& path) {
    const toml::array& list = readArray(node, path);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = element(path, i);
        const toml::table& table = readTable(*list.get(i), at);
        checkKeys(table, at, {"controller", "from", "to", "at", "length", "step"});
        // A sweep needs all four of these keys; at and step may be left out.
        for (const char* key : {"controller", "from", "to", "length"}) {
            if (!table.get(key)) {
                failAt(table, at,
                       std::string("a sweep needs `") + key +
                           "`; it is written controller = \"osc0.cutoff\", from = 20, to = 110, length = 1536");
            }
        }
        const int number = readControllerNumber(*table.get("controller"), joinKey(at, "controller"));
        const int64_t from = readInteger(*table.get("from"), joinKey(at, "from"), 0, 127);
        const int64_t to = readInteger(*table.get("to"), joinKey(at, "to"), 0, 127);
        const int64_t length = readInteger(*table.get("length"), joinKey(at, "length"), 0, kLastTick);
        const int64_t start = table.get("at") ? readInteger(*table.get("at"), joinKey(at, "at"), 0, kLastTick) : 0;
        // The default step is a 32nd of the length and at least 1: a length of 1536 gives a step
        // of 48.
        const int64_t step = table.get("step") ? readInteger(*table.get("step"), joinKey(at, "step"), 1, kLastTick)
                                               : std::max<int64_t>(1, length / 32);
        // Moves fall at 0, step, 2 step, ... and at length; only those that change the
        // value are kept. The value never turns back, so the next change is found by
        // bisection: a long sweep with a small step costs no time.
        const int64_t steps = length / step;  // the move at steps * step is the last on the grid
        // timeOf maps a move's index to its tick within the sweep; any index past the grid's last
        // one falls at the end, length.
        auto timeOf = [&](int64_t k) { return k > steps ? length : k * step; };
        auto valueAt = [&](int64_t k) {
            const int64_t t = timeOf(k);
            // valueAt interpolates linearly from from to to and rounds; a length of 0 gives to at
            // once, as a single move at start.
            return length == 0 ? int(to) : int(from + std::llround(double(to - from) * double(t) / double(length)));
        };
        // When length lies on the grid the last move is move steps, otherwise one extra move falls
        // at length: length 100 and step 30 give moves at 0, 30, 60, 90 and 100, so lastMove is 4.
        const int64_t lastMove = timeOf(steps) == length ? steps : steps + 1;
        int64_t k = 0;
        int value = valueAt(0);
        // The starting value is always written at start, even when the sweep never changes it.
        addOrFail(*list.get(i), at, channel, 2 + number, uint64_t(start), value, 0);
        // The loop ends once the final value is reached. Because the value moves only one way,
        // every move after the first differing one differs too, which is what makes the bisection
        // valid.
        while (k < lastMove && valueAt(lastMove) != value) {
            int64_t low = k + 1;  // the first move whose value differs lies in low..lastMove
            int64_t high = lastMove;
            while (low < high) {
                const int64_t mid = low + (high - low) / 2;
                if (valueAt(mid) != value) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            k = low;
            value = valueAt(k);
            addOrFail(*list.get(i), at, channel, 2 + number, uint64_t(start) + uint64_t(timeOf(k)), value, 0);
        }
    }
}

void EventCollector::readMidi(const toml::table& midi, const std::string& keyPath, double ticksPerSecond,
                              std::vector<std::string>& notices) {
    // Only these keys are allowed in a [[midi]] table; each route item has its own list of keys
    // below.
    checkKeys(midi, keyPath, {"file", "timing", "at", "drop_unmapped", "trim_to_fit", "route"});
    const toml::node* fileNode = midi.get("file");
    if (fileNode == nullptr) failAt(midi, keyPath, "a [[midi]] table needs `file`");
    const std::string written = readString(*fileNode, joinKey(keyPath, "file"));
    // The path as written is resolved with pathBeside and kept in midiFiles_ before the file is
    // read.
    const std::string path = pathBeside(*fileNode, written).string();
    midiFiles_.push_back(path);

    MidiFile file;
    try {
        file = readMidiFile(path);
    } catch (const MidiFileError& e) {
        // A file that cannot be read as MIDI is reported at the file key with the reader's
        // message.
        failAt(*fileNode, joinKey(keyPath, "file"), e.what());
    }

    MidiImportOptions options;
    options.ticksPerSecond = ticksPerSecond;
    if (const toml::node* timing = midi.get("timing")) {
        const std::string mode = readString(*timing, joinKey(keyPath, "timing"));
        if (mode == "ticks") {
            // The file's own ticks are song ticks, one for one: a tempo map of one
            // millisecond per tick read at 1000 ticks per second converts exactly.
            file.tempo = TempoMap::metrical(1000, {{0, 1000000}});
            options.ticksPerSecond = 1000.0;
        } else if (mode != "tempo") {
            failAt(*timing, joinKey(keyPath, "timing"), "expected \"tempo\" or \"ticks\", found \"" + mode + "\"");
        }
    }
    // at shifts every imported event by that many song ticks; addOrFail checks each shifted tick.
    const int64_t offset = midi.get("at") ? readInteger(*midi.get("at"), joinKey(keyPath, "at"), 0, kLastTick) : 0;
    if (const toml::node* drop = midi.get("drop_unmapped")) {
        options.dropUnmapped = readBool(*drop, joinKey(keyPath, "drop_unmapped"));
    }
    if (const toml::node* routes = midi.get("route")) {
        const toml::array& list = readArray(*routes, joinKey(keyPath, "route"));
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = element(joinKey(keyPath, "route"), i);
            const toml::table& table = readTable(*list.get(i), at);
            checkKeys(
                table, at,
                {"track", "track_name", "midi_channel", "program", "notes", "play_as", "transpose", "gm", "channel"});
            MidiRoute route;
            if (!table.get("channel")) failAt(table, at, "a route needs `channel` (the synth channel 0 to 15)");
            route.synthChannel = static_cast<int>(readInteger(*table.get("channel"), joinKey(at, "channel"), 0, 15));
            if (const toml::node* n = table.get("track")) {
                // A track number is bounded by the number of tracks the file actually has.
                route.track =
                    static_cast<int>(readInteger(*n, joinKey(at, "track"), 0, int64_t(file.tracks.size()) - 1));
            }
            if (const toml::node* n = table.get("track_name"))
                route.trackName = readString(*n, joinKey(at, "track_name"));
            // midi_channel and program are written from 1 and stored from 0: midi_channel = 10
            // becomes 9, program = 1 becomes 0.
            if (const toml::node* n = table.get("midi_channel")) {
                route.midiChannel = static_cast<int>(readInteger(*n, joinKey(at, "midi_channel"), 1, 16)) - 1;
            }
            if (const toml::node* n = table.get("program")) {
                route.program = static_cast<int>(readInteger(*n, joinKey(at, "program"), 1, 128)) - 1;
            }
            if (const toml::node* n = table.get("notes")) route.notes = readNoteRanges(*n, joinKey(at, "notes"));
            if (const toml::node* n = table.get("play_as")) route.playAs = readNote(*n, joinKey(at, "play_as"));
            if (const toml::node* n = table.get("transpose")) {
                route.transpose = static_cast<int>(readInteger(*n, joinKey(at, "transpose"), -127, 127));
            }
            if (const toml::node* n = table.get("gm")) route.gm = readBool(*n, joinKey(at, "gm"));
            options.routes.push_back(route);
        }
    }

    MidiImport imported;
    try {
        imported = importMidiEvents(file, options);
    } catch (const std::exception& e) {
        // A failed import is reported at route when routes were given, else at file.
        const toml::node* where = midi.get("route") ? midi.get("route") : fileNode;
        failAt(*where, joinKey(keyPath, midi.get("route") ? "route" : "file"), e.what());
    }
    // GM channels from every import gather into one mask; a channel keeps the first pan any import
    // gives it, and later imports do not change it.
    gmChannels_ |= imported.gmChannels;
    for (int c = 0; c < kChannels; ++c) {
        if (imported.firstPan[c] >= 0 && firstPan_[c] < 0) firstPan_[c] = imported.firstPan[c];
    }
    std::string trimmed;
    // Without trim_to_fit set to true nothing is trimmed, and an import that overflows the event
    // limit fails in addOrFail at its file.
    if (const toml::node* trim = midi.get("trim_to_fit"); trim && readBool(*trim, joinKey(keyPath, "trim_to_fit"))) {
        // The song's own tick rate (in "ticks" timing the import's 1000 a second only
        // stands for one file tick per song tick).
        trimmed = trimToFit(imported.events, SongWriter::kMaxEvents - count_, ticksPerSecond, uint64_t(offset));
    }
    for (const ImportedEvent& e : imported.events) {
        // Imported events go to the same lists as those of the text: note-ons, note-offs, or 2 +
        // controller number, with the controller's value as data and a velocity kept on note-ons
        // only.
        int list = kNoteOnList;
        if (e.kind == ImportedEvent::Kind::noteOff) list = kNoteOffList;
        if (e.kind == ImportedEvent::Kind::controller) list = 2 + e.data1;
        const int data = e.kind == ImportedEvent::Kind::controller ? e.data2 : e.data1;
        const int velocity = e.kind == ImportedEvent::Kind::noteOn ? e.data2 : 0;
        addOrFail(*fileNode, joinKey(keyPath, "file"), e.synthChannel, list, uint64_t(e.tick) + uint64_t(offset), data,
                  velocity);
    }

    const MidiIgnoredCounts& ignored = imported.ignored;
    std::string left;
    // note adds a count to the left-out list only when it is non-zero, so the summary names only
    // what happened.
    auto note = [&left](uint32_t n, const char* one, const char* many) {
        if (n != 0) left += (left.empty() ? "" : ", ") + plural(n, one, many);
    };
    note(ignored.programChanges, "program change", "program changes");
    note(ignored.pitchBends, "pitch bend", "pitch bends");
    note(ignored.highControllers, "controller above 33", "controllers above 33");
    note(ignored.aftertouch, "aftertouch message", "aftertouch messages");
    note(ignored.sysEx, "SysEx message", "SysEx messages");
    note(ignored.meta, "meta event", "meta events");
    note(ignored.unmapped, "message on an unmapped channel", "messages on unmapped channels");
    note(ignored.gmControllers, "controller without a meaning in the synth",
         "controllers without a meaning in the synth");
    note(ignored.panMoves, "pan move after the first (the synth has no pan controller; the first pan holds)",
         "pan moves after the first (the synth has no pan controller; the first pan holds)");
    // For example "drums.mid: 1234 events from 3 tracks; left out 2 pitch bends".
    std::string summary = written + ": " + plural(static_cast<uint32_t>(imported.events.size()), "event", "events") +
                          " from " + plural(static_cast<uint32_t>(file.tracks.size()), "track", "tracks");
    if (!left.empty()) summary += "; left out " + left;
    if (imported.sustainedNoteOffs != 0) {
        summary += "; the sustain pedal held " + plural(imported.sustainedNoteOffs, "note-off", "note-offs");
    }
    notices.push_back(summary);
    // The trim notice follows the summary as a notice of its own.
    if (!trimmed.empty()) notices.push_back(written + ": " + trimmed);
}

void EventCollector::writeTo(SongWriter& writer, SongCompileReport& report, const std::string& songName) const {
    // Each list in tick order, events of one tick in the order they were added.
    auto sorted = lists_;
    // ticks gets one vector per channel and list, channel-major, so index l in the writing loop
    // below walks the same order.
    std::vector<std::vector<uint32_t>> ticks;
    for (auto& channel : sorted) {
        for (auto& list : channel) {
            std::stable_sort(list.begin(), list.end(),
                             [](const Pending& a, const Pending& b) { return a.tick < b.tick; });
            std::vector<uint32_t>& t = ticks.emplace_back();
            for (const Pending& e : list) t.push_back(e.tick);
        }
    }
    // timing.lists[l][k] is the final tick of the k-th sorted event of list l, possibly moved so
    // that the distinct gaps fit the table.
    const QuantisedTiming timing = quantiseDeltas(ticks, SongWriter::kMaxDeltas);
    // A table still longer than kMaxDeltas cannot be addressed by the image, so compiling stops
    // here.
    if (timing.table.size() > SongWriter::kMaxDeltas) {
        throw SongCompileError(songName + ": the timing cannot be fitted into 256 tick gaps");
    }
    // lastTick becomes the latest final tick over all lists and gives the song's length in seconds
    // below.
    uint32_t lastTick = 0;
    size_t l = 0;
    for (int c = 0; c < kChannels; ++c) {
        for (int list = 0; list < kLists; ++list, ++l) {
            const std::vector<Pending>& events = sorted[c][list];
            for (size_t k = 0; k < events.size(); ++k) {
                const uint32_t tick = timing.lists[l][k];
                lastTick = std::max(lastTick, tick);
                // Events are written list by list with their final ticks; report.notes counts
                // note-ons only, report.controllers every controller move.
                if (list == kNoteOnList) {
                    writer.addNoteOn(c, tick, events[k].data, events[k].velocity);
                    ++report.notes;
                } else if (list == kNoteOffList) {
                    writer.addNoteOff(c, tick, events[k].data);
                } else {
                    writer.addController(c, tick, list - 2, events[k].data);
                    ++report.controllers;
                }
            }
        }
    }
    // Notes that find every voice of their channel busy take one over (the engine
    // steals a voice): worth a word, since a part then loses notes it had.
    for (int c = 0; c < kChannels; ++c) {
        const Channel& channel = writer.synth().channels[c];
        const std::vector<Pending>& ons = sorted[c][kNoteOnList];
        const std::vector<Pending>& offs = sorted[c][kNoteOffList];
        // Disabled channels, channels without voices and channels without note-ons are not
        // counted.
        if (channel.enabled == 0 || channel.polyphony <= 0 || ons.empty()) continue;
        std::vector<uint8_t> sounding;  // notes held, the oldest first (the one a steal takes)
        uint32_t cut = 0;
        size_t k = 0;
        for (const Pending& on : ons) {
            // Note-offs at or before a note-on's tick are applied first, so a note ending where
            // another starts frees its voice; each off ends the oldest held copy of its note.
            for (; k < offs.size() && offs[k].tick <= on.tick; ++k) {
                const auto held = std::find(sounding.begin(), sounding.end(), offs[k].data);
                if (held != sounding.end()) sounding.erase(held);
            }
            // A note-on of velocity 0 takes no voice in this count.
            if (on.velocity == 0) continue;
            // With polyphony 2 and C then E held, a third note G cuts C, the oldest, leaving E and
            // G.
            if (sounding.size() >= size_t(channel.polyphony)) {
                ++cut;
                sounding.erase(sounding.begin());
            }
            sounding.push_back(on.data);
        }
        if (cut != 0) {
            report.notices.push_back("channel " + std::to_string(c) + ": " + plural(cut, "note", "notes") +
                                     " cut short (more than its " +
                                     plural(uint32_t(channel.polyphony), "voice", "voices") + " sound at once)");
        }
    }

    const double samplesPerTick = writer.samplesPerTick();
    report.events = count_;
    report.deltaEntries = static_cast<uint32_t>(timing.table.size());
    report.largestTimingErrorTicks = timing.largestErrorTicks;
    // Ticks become milliseconds through samplesPerTick at 44.1 samples a millisecond; the song's
    // seconds come the same way from lastTick at 44100 a second.
    report.largestTimingErrorMs = double(timing.largestErrorTicks) * samplesPerTick / 44.1;
    report.movedEvents = timing.movedEvents;
    report.seconds = double(lastTick) * samplesPerTick / 44100.0;
}

}  // namespace doziveda
