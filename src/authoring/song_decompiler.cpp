#include "authoring/song_decompiler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "authoring/midi_writer.h"
#include "authoring/param_encoding.h"
#include "authoring/param_names.h"
#include "authoring/sample_record_file.h"
#include "authoring/shortest_decimal.h"
#include "authoring/song_format_names.h"
#include "authoring/song_image_reader.h"
#include "authoring/song_metadata.h"
#include "engine/synth.h"
#include "song/player.h"

namespace doziveda {

namespace {

// TOML needs a '.' or an exponent in a float ("1" would be an integer).
std::string asTomlFloat(std::string text) {
    // "1" becomes "1.0", while "0.5" or a text with an exponent such as "1e10" is left as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// A TOML basic string. Titles and authors hold no control characters
// (song_metadata.h), so quotes and backslashes are all that need escaping.
std::string tomlString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Each quote or backslash gets a backslash before it, so He said "hi" is written as "He
        // said \"hi\"".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string noteText(int note) {
    // Only the low 7 bits are named, so 188 is written as note 60, "C4".
    return quoted(noteName(note & 0x7F));
}

std::string controllerText(int number) {
    const char* name = controllerName(number);
    // Controllers without a name, such as 0 or any number above 33, are written as bare numbers.
    return name != nullptr ? quoted(name) : std::to_string(number);
}

// --- Parameters ------------------------------------------------------------------

struct TextContext {
    // The number of sample records, the upper bound for writing sample-player values as sample
    // names.
    uint32_t sampleCount = 0;
};

std::string sampleName(uint32_t number) {
    return "sample" + std::to_string(number);
}

std::string intText(ParamClass paramClass, uint32_t position, int32_t value, const TextContext& context) {
    const ParamStyle style = paramStyle(paramClass, ParamKind::Int, position);
    switch (style.style) {
        case ValueStyle::Number:
            // At position 3 of a sample player, values 1 to sampleCount are written as the names
            // given to the [[samples]] entries. With 2 samples, 2 becomes "sample2" and 3 stays 3.
            if (paramClass == ParamClass::SamplePlayer && position == 3 && value >= 1 &&
                static_cast<uint32_t>(value) <= context.sampleCount) {
                return quoted(sampleName(static_cast<uint32_t>(value)));
            }
            return std::to_string(value);
        case ValueStyle::Switch:
            // Values other than 0 and 1 stay numbers so they read back exactly.
            if (value == 1) return "true";
            if (value == 0) return "false";
            return std::to_string(value);
        case ValueStyle::Choice:
            // valueName gives the first name listed for a value, so aliases are never written.
            if (const char* name = valueName(style.names, value)) return quoted(name);
            return std::to_string(value);
        case ValueStyle::Flags: {
            std::string text;
            // Each named bit found is cleared from rest, and whatever remains is written as one
            // number. With the oscillator flags, 0x13 gives ["enabled", "sub1", "tremolo"] and
            // 0x81 gives ["enabled", 128].
            uint32_t rest = static_cast<uint32_t>(value);
            for (const NamedValue& flag : style.names) {
                const uint32_t bit = static_cast<uint32_t>(flag.value);
                if ((rest & bit) != 0) {
                    text += (text.empty() ? "" : ", ") + quoted(flag.name);
                    rest &= ~bit;
                }
            }
            if (rest != 0) text += (text.empty() ? "" : ", ") + std::to_string(static_cast<int32_t>(rest));
            return "[" + text + "]";
        }
        case ValueStyle::ChannelMask: {
            // Outside 0..0xFFFF a list of channels 0 to 15 cannot carry the value, so it stays one
            // number. 5 becomes [0, 2] and 0 becomes [].
            if (value < 0 || value > 0xFFFF) return std::to_string(value);
            std::string text;
            for (int c = 0; c < 16; ++c) {
                if ((value >> c) & 1) text += (text.empty() ? "" : ", ") + std::to_string(c);
            }
            return "[" + text + "]";
        }
    }
    return std::to_string(value);
}

// The object's differing parameters as "key = value" lines.
std::vector<std::string> paramLines(ParamObject& object, ParamObject& defaults, ParamClass paramClass,
                                    const TextContext& context) {
    const ClassNames& names = classNames(paramClass);
    std::vector<std::string> lines;
    uint32_t position = 0;
    // Ints are numbered in list order, and an array entry takes arrayLength consecutive positions.
    // An entry of length 0 is a single value.
    for (const ParamListEntry& entry : names.ints) {
        const uint32_t span = entry.arrayLength == 0 ? 1 : entry.arrayLength;
        bool differs = false;
        // An array is written whole when any one element differs, so an entry of length 3 that
        // differs only in its middle element still lists all three values.
        for (uint32_t i = 0; i < span; ++i) differs |= object.intParam(position + i) != defaults.intParam(position + i);
        if (differs) {
            std::string value;
            if (entry.arrayLength == 0) {
                value = intText(paramClass, position, object.intParam(position), context);
            } else {
                for (uint32_t i = 0; i < span; ++i) {
                    value += (i == 0 ? "" : ", ") +
                             intText(paramClass, position + i, object.intParam(position + i), context);
                }
                value = "[" + value + "]";
            }
            lines.push_back(std::string(entry.name) + " = " + value);
        }
        // position advances by span whether or not the entry was written; otherwise later entries
        // would read the wrong ints.
        position += span;
    }
    position = 0;
    // Each float entry takes exactly one position; floats have no array spans here.
    for (const ParamListEntry& entry : names.floats) {
        // Floats are compared by bits: -0.0 and NaN payloads differ from a default.
        if (floatBits(object.floatParam(position)) != floatBits(defaults.floatParam(position))) {
            lines.push_back(std::string(entry.name) + " = " + floatText(object.floatParam(position)));
        }
        ++position;
    }
    return lines;
}

void emitTable(std::string& out, const std::string& header, const std::vector<std::string>& lines) {
    // A table with no lines is skipped. An object equal to its defaults therefore leaves no
    // header, while emitObject still visits its parts.
    if (lines.empty()) return;
    out += "\n[" + header + "]\n";
    for (const std::string& line : lines) out += line + "\n";
}

// The object and its parts, each part in a table of its own; extra lines go into the
// object's own table after its parameters.
void emitObject(std::string& out, ParamObject& object, ParamObject& defaults, ParamClass paramClass,
                const std::string& header, const TextContext& context, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = paramLines(object, defaults, paramClass, context);
    lines.insert(lines.end(), extra.begin(), extra.end());
    emitTable(out, header, lines);
    uint32_t position = 0;
    // Children are numbered across all entries in order, and an array entry takes arrayLength
    // consecutive children, each with its index in the header, as "<header>.<name>.0". The extra
    // lines go only into this object's own table, never into its parts.
    for (const ParamListEntry& entry : classNames(paramClass).children) {
        if (entry.arrayLength == 0) {
            emitObject(out, object.child(position), defaults.child(position), entry.childClass,
                       header + "." + entry.name, context);
            ++position;
            continue;
        }
        for (uint32_t i = 0; i < entry.arrayLength; ++i, ++position) {
            emitObject(out, object.child(position), defaults.child(position), entry.childClass,
                       header + "." + entry.name + "." + std::to_string(i), context);
        }
    }
}

// --- Events ----------------------------------------------------------------------

struct PairedNote {
    uint32_t tick;
    uint32_t length;
    int note;
    int velocity;
};

// The note-ons and note-offs as notes, when compiling those notes gives back both
// lists exactly: every note-on is matched with the first unused note-off of its note
// after it, and the note-offs, sorted by tick with ties in note order, must come out
// as the list was.
std::optional<std::vector<PairedNote>> pairNotes(const SongImageContents::ChannelLists& lists) {
    const auto& ons = lists.noteOns;
    const auto& offs = lists.noteOffs;
    // Each note needs exactly one note-off, so lists of different lengths cannot pair.
    if (ons.size() != offs.size()) return std::nullopt;
    std::array<std::vector<size_t>, 128> offsOfNote;
    // For each note, the indices of its note-offs in list order. next[note] is the first of these
    // not yet used.
    for (size_t i = 0; i < offs.size(); ++i) offsOfNote[offs[i].value & 0x7F].push_back(i);
    std::array<size_t, 128> next{};
    std::vector<PairedNote> notes;
    for (const SongImageContents::NoteOn& on : ons) {
        const int note = on.note & 0x7F;
        const int velocity = on.velocity & 0x7F;
        // A note-on of velocity 0 fails pairing, so its channel falls back to separate note_on and
        // note_off lists.
        if (velocity == 0) return std::nullopt;
        const std::vector<size_t>& queue = offsOfNote[note];
        // Offs of this note at or before this note-on can no longer be matched:
        // later note-ons are not earlier.
        if (next[note] < queue.size() && offs[queue[next[note]]].tick <= on.tick) return std::nullopt;
        if (next[note] >= queue.size()) return std::nullopt;
        const uint32_t offTick = offs[queue[next[note]++]].tick;
        notes.push_back({on.tick, offTick - on.tick, note, velocity});
    }
    std::vector<std::pair<uint32_t, int>> rebuilt;
    for (const PairedNote& n : notes) rebuilt.emplace_back(n.tick + n.length, n.note);
    // The note ends are sorted by tick only and stably, so notes ending on one tick keep note-on
    // order. Ons 60@0 and 64@0 with offs 64@5 then 60@5 rebuild as (5,60),(5,64), which does not
    // match the stored order, so the notes form is refused.
    std::stable_sort(rebuilt.begin(), rebuilt.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < offs.size(); ++i) {
        if (rebuilt[i].first != offs[i].tick || rebuilt[i].second != (offs[i].value & 0x7F)) return std::nullopt;
    }
    return notes;
}

std::string listLine(const std::string& key, const std::vector<std::string>& items) {
    std::string text = key + " = [\n";
    // Each item goes on its own line with a trailing comma, which TOML arrays allow.
    for (const std::string& item : items) text += "  " + item + ",\n";
    return text + "]";
}

// The event keys of one channel's table.
std::vector<std::string> eventLines(const SongImageContents::ChannelLists& lists) {
    std::vector<std::string> lines;
    if (!lists.noteOns.empty() || !lists.noteOffs.empty()) {
        // When pairNotes succeeds, one notes list is written. Otherwise note_on and note_off keep
        // the lists exactly as stored, and each is left out when empty.
        if (const auto notes = pairNotes(lists)) {
            std::vector<std::string> items;
            for (const PairedNote& n : *notes) {
                items.push_back("[" + std::to_string(n.tick) + ", " + std::to_string(n.length) + ", " +
                                noteText(n.note) + ", " + std::to_string(n.velocity) + "]");
            }
            lines.push_back(listLine("notes", items));
        } else {
            std::vector<std::string> items;
            for (const auto& on : lists.noteOns) {
                items.push_back("[" + std::to_string(on.tick) + ", " + noteText(on.note) + ", " +
                                std::to_string(on.velocity & 0x7F) + "]");
            }
            if (!items.empty()) lines.push_back(listLine("note_on", items));
            items.clear();
            for (const auto& off : lists.noteOffs) {
                items.push_back("[" + std::to_string(off.tick) + ", " + noteText(off.value) + "]");
            }
            if (!items.empty()) lines.push_back(listLine("note_off", items));
        }
    }
    // All controllers in one list by tick; each controller's own moves keep their
    // order, which is all the compiler needs.
    struct Move {
        uint32_t tick;
        int controller;
        // seq is the event's index in its own controller's list. std::sort is not stable, so this
        // last tie-break is what keeps each controller's moves in order.
        uint32_t seq;
        int value;
    };
    std::vector<Move> moves;
    for (int cc = 0; cc < SongImageContents::kControllers; ++cc) {
        for (size_t j = 0; j < lists.controllers[cc].size(); ++j) {
            const auto& e = lists.controllers[cc][j];
            moves.push_back({e.tick, cc, static_cast<uint32_t>(j), e.value & 0x7F});
        }
    }
    // Moves on one tick are ordered by controller number, so controller 13 and controller 2 at
    // tick 0 come out as 2, then 13.
    std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.controller != b.controller) return a.controller < b.controller;
        return a.seq < b.seq;
    });
    if (!moves.empty()) {
        std::vector<std::string> items;
        for (const Move& m : moves) {
            items.push_back("[" + std::to_string(m.tick) + ", " + controllerText(m.controller) + ", " +
                            std::to_string(m.value) + "]");
        }
        lines.push_back(listLine("controllers", items));
    }
    return lines;
}

bool hasEvents(const SongImageContents::ChannelLists& lists) {
    if (!lists.noteOns.empty() || !lists.noteOffs.empty()) return true;
    // True as soon as any controller list holds an event.
    return std::any_of(lists.controllers.begin(), lists.controllers.end(), [](const auto& l) { return !l.empty(); });
}

// A MIDI file keeps a channel's lists exactly unless a note-on has velocity 0,
// which MIDI reads as a note-off.
bool fitsMidi(const SongImageContents::ChannelLists& lists) {
    return std::none_of(lists.noteOns.begin(), lists.noteOns.end(),
                        [](const SongImageContents::NoteOn& on) { return (on.velocity & 0x7F) == 0; });
}

MidiWriteTrack midiTrack(int channel, const SongImageContents::ChannelLists& lists) {
    MidiWriteTrack track;
    track.name = "channel " + std::to_string(channel);
    // The lists one after another, then sorted by tick keeping that order, so every
    // list's events on one tick stay in list order.
    const uint8_t ch = static_cast<uint8_t>(channel);
    for (const auto& on : lists.noteOns) {
        // Note-ons use status 0x90, note-offs use 0x80 with velocity 0, and controllers use 0xB0,
        // each ORed with the channel number, which therefore has to be 0..15.
        track.events.push_back({on.tick, static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(on.note & 0x7F),
                                static_cast<uint8_t>(on.velocity & 0x7F)});
    }
    for (const auto& off : lists.noteOffs) {
        track.events.push_back({off.tick, static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(off.value & 0x7F), 0});
    }
    for (int cc = 0; cc < SongImageContents::kControllers; ++cc) {
        for (const auto& e : lists.controllers[cc]) {
            track.events.push_back({e.tick, static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(cc),
                                    static_cast<uint8_t>(e.value & 0x7F)});
        }
    }
    // The sort is stable and by tick only, so on one tick the note-ons come before the note-offs,
    // and those come before controllers in controller-number order.
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const MidiWriteEvent& a, const MidiWriteEvent& b) { return a.tick < b.tick; });
    return track;
}

const char* codecName(uint16_t tag) {
    switch (tag) {
        // The codec tag read from the record header picks the label. Other tags get "format", and
        // the tag itself is still printed in hex beside it.
        case 0x0001: return "16-bit PCM";
        case 0x0031: return "GSM 6.10";
        default: return "format";
    }
}

}  // namespace

std::string floatText(float value) {
    char text[64];
    if (std::isnan(value)) {
        // A NaN is written as its quoted bit pattern so that every payload comes back.
        std::snprintf(text, sizeof text, "\"0x%08x\"", floatBits(value));
        return text;
    }
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The compiler reads a decimal into a double and rounds that to float.
    auto readsBack = [value](const std::string& decimal) {
        // The decimal is parsed the way the compiler does, with strtod and then rounding to float,
        // and the bits are compared, so 0.0 and -0.0 count as different.
        return floatBits(static_cast<float>(std::strtod(decimal.c_str(), nullptr))) == floatBits(value);
    };
    std::string shortest = asTomlFloat(shortestDecimal(value));
    if (readsBack(shortest)) return shortest;
    // When the shortest form fails the round trip through a double, nine significant digits are
    // tried. If even that fails, the bit pattern is written.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string nine = asTomlFloat(text);
    if (readsBack(nine)) return nine;
    std::snprintf(text, sizeof text, "\"0x%08x\"", floatBits(value));
    return text;
}

std::string doubleText(double value) {
    // A NaN double is written as the bare TOML nan.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return asTomlFloat(shortestDecimal(value));
}

DecompiledSong decompileSong(std::span<const uint8_t> image, const SongDecompileOptions& options) {
    // The loader gives every parameter exactly as it plays; the lists and records
    // are read as stored.
    Player player;
    player.load(image.data(), image.size(), {});
    const SongImageContents contents = readSongImageContents(image);
    // Each channel, bus and part of the loaded synth is compared with its counterpart in this
    // fresh synth.
    SynthPtr defaults = makeSynth();
    Synth& synth = *player.synth();

    DecompiledSong song;
    TextContext context;
    // The count lets intText name sample-player values that fall within 1..count.
    context.sampleCount = static_cast<uint32_t>(contents.samples.size());
    std::string& out = song.text;
    out += "# Song text of " + options.source + ", written by doziveda decompile.\n";
    out += "# Values equal to the engine's construction defaults are left out; docs/song-format.md\n";
    out += "# describes every key.\n";

    out += "\n[song]\n";
    const SongMetadata metadata = readSongMetadata(image);
    if (!metadata.title.empty()) out += "title = " + tomlString(metadata.title) + "\n";
    if (!metadata.author.empty()) out += "author = " + tomlString(metadata.author) + "\n";
    if (metadata.gmCollection) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08x", metadata.gmCollection->crc32);
        out += "gm_collection = { bytes = " + std::to_string(metadata.gmCollection->fileBytes) + ", crc32 = " + crc +
               " }  # the General MIDI collection it was made with\n";
    }
    // 44100 divided by samples per tick, so samples_per_tick of 441 gets the comment "100 ticks
    // per second".
    const double ticksPerSecond = 44100.0 / contents.samplesPerTick;
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6g", ticksPerSecond);
    out += "samples_per_tick = " + doubleText(contents.samplesPerTick) + "  # " + rate + " ticks per second\n";
    // An image may hold notes for channels that are not enabled; its text says so,
    // since the compiler refuses that by default.
    for (int c = 0; c < Synth::kChannels; ++c) {
        if (synth.channels[c].enabled == 0 && !contents.channels[c].noteOns.empty()) {
            out += "allow_silent_channels = true  # some channels have notes but are not enabled\n";
            break;
        }
    }

    for (size_t i = 0; i < contents.samples.size(); ++i) {
        const SampleRecordBytes& record = contents.samples[i];
        char number[24];
        // Files are numbered from 01 with at least two digits, while names are unpadded. The first
        // record goes to "<sampleStem>-sample-01.wav" and is named "sample1", matching intText.
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        const std::string file = options.sampleStem + "-sample-" + number + ".wav";
        song.samples.push_back({file, wrapSampleRecord(record.header, record.data)});
        out +=
            "\n[[samples]]\nname = " + quoted(sampleName(static_cast<uint32_t>(i + 1))) + "\nrecord = " + quoted(file);
        // A header shorter than 8 bytes gets no comment. Otherwise the tag comes from bytes 0-1
        // and the rate from bytes 4-7, both little-endian.
        if (record.header.size() >= 8) {
            const uint32_t tag = record.header[0] | record.header[1] << 8;
            const uint32_t hz = record.header[4] | record.header[5] << 8 | record.header[6] << 16 |
                                static_cast<uint32_t>(record.header[7]) << 24;
            char note[96];
            std::snprintf(note, sizeof note, "  # %s 0x%04x, %u Hz, %zu bytes", codecName(static_cast<uint16_t>(tag)),
                          tag, hz, record.data.size());
            out += note;
        }
        out += "\n";
    }

    std::vector<MidiWriteTrack> tracks;
    const bool toMidi = !options.midiFile.empty();
    for (int c = 0; c < Synth::kChannels; ++c) {
        const SongImageContents::ChannelLists& lists = contents.channels[c];
        std::vector<std::string> events;
        if (hasEvents(lists)) {
            // events counts every event of a channel that has any, whether the events go to the
            // text or to the MIDI file.
            song.events += static_cast<uint32_t>(lists.noteOns.size() + lists.noteOffs.size());
            for (const auto& l : lists.controllers) song.events += static_cast<uint32_t>(l.size());
            // A channel with a velocity-0 note-on stays in the text with a notice, so the MIDI
            // file never carries such a note-on.
            if (toMidi && fitsMidi(lists)) {
                tracks.push_back(midiTrack(c, lists));
            } else {
                if (toMidi) {
                    song.notices.push_back("channel " + std::to_string(c) +
                                           " keeps its events in the text: a note-on of velocity 0 would become a "
                                           "note-off in a MIDI file");
                }
                events = eventLines(lists);
            }
        }
        // Every channel is passed to emitObject, even one with no events and no differing
        // parameters; emitTable then writes nothing for it.
        emitObject(out, synth.channels[c], defaults->channels[c], ParamClass::Channel, "channel." + std::to_string(c),
                   context, events);
    }
    for (int b = 0; b < Synth::kBuses; ++b) {
        emitObject(out, synth.buses[b], defaults->buses[b], ParamClass::Bus, "bus." + std::to_string(b), context);
    }
    if (toMidi) {
        // Microseconds per quarter note at 480 ticks per quarter, so one MIDI tick lasts one song
        // tick. With 441 samples per tick, 480 × 441 / 44100 × 1e6 gives 4,800,000. The clamp
        // keeps the value within the 24-bit range a MIDI tempo holds.
        double tempo = std::round(480.0 * contents.samplesPerTick / 44100.0 * 1e6);
        tempo = std::clamp(tempo, 1.0, 16777215.0);
        song.midi = writeMidiFile(tracks, 480, static_cast<uint32_t>(tempo));
        out += "\n# The notes and controller moves: MIDI channel n plays on channel n, one MIDI tick\n";
        out += "# per song tick.\n[[midi]]\nfile = " + quoted(options.midiFile) + "\ntiming = \"ticks\"\n";
    }
    return song;
}

}  // namespace doziveda
