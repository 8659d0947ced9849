#include "authoring/midi_arrangement.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <unordered_map>

#include "authoring/song_compiler.h"
#include "authoring/song_metadata.h"

namespace doziveda {

const ProgramFamily kProgramFamilies[16] = {
    {"Piano", "piano"},
    {"Chromatic percussion", "bell"},
    {"Organ", "organ"},
    {"Guitar", "guitar"},
    {"Bass", "bass-guitar"},
    {"Strings", "strings"},
    {"Ensemble", "ensemble"},
    {"Brass", "brass"},
    {"Reed", "reed"},
    {"Pipe", "pipe"},
    {"Synth lead", "lead"},
    {"Synth pad", "pad"},
    {"Synth effects", "synth-fx"},
    {"Ethnic", "ethnic"},
    {"Percussive", "percussive"},
    {"Sound effects", "sound-fx"},
};

namespace {

constexpr int kChannels = 16;
constexpr int kDrumChannel = 9;  // MIDI channel 10
// Every channel's volume (the presets' own is 1): each preset alone peaks between
// -12 and -6 dBFS, and a song sounds several at once.
constexpr const char* kMixVolume = "0.4";

constexpr const char* kProgramNames[128] = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavinet",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// The part of each message, keyed like the import keys its note-offs.
uint64_t noteKey(int track, int channel, int note) {
    return uint64_t(track) << 11 | uint64_t(channel) << 7 | uint64_t(note);
}

// (Not named quoted: std::quoted would be found beside it through a std::string.)
std::string tomlString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string plural(uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describe(const ArrangedPart& part) {
    if (part.drumPiece >= 0) return "the drum kit's " + std::string(drumPieces()[part.drumPiece].name) + " notes";
    return "MIDI channel " + std::to_string(part.midiChannel + 1) + " program " + std::to_string(part.program + 1) +
           " (" + part.name + ")";
}

std::string notesText(const std::vector<std::pair<uint8_t, uint8_t>>& ranges) {
    std::string text;
    for (const auto& [low, high] : ranges) {
        text += text.empty() ? "" : ", ";
        text += low == high ? std::to_string(low) : "[" + std::to_string(low) + ", " + std::to_string(high) + "]";
    }
    return "[" + text + "]";
}

// The song's title: the file's own name (its first track's, less spaces at either
// end) when the image can hold it as a title, else fallback.
std::string titleOf(const MidiFile& file, const std::string& fallback) {
    if (file.tracks.empty()) return fallback;
    const std::string& name = file.tracks[0].name;
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) return fallback;
    const std::string trimmed = name.substr(first, name.find_last_not_of(' ') - first + 1);
    return songTextProblem(trimmed).empty() ? trimmed : fallback;
}

std::string number(double value, const char* format = "%.6g") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The shortest text that reads back as value. (Not std::to_chars: the web build's
// standard library has no floating-point form of it.)
std::string exactNumber(double value) {
    char text[32];
    if (value == static_cast<double>(static_cast<int64_t>(value)) && value > -1e15 && value < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);  // a whole number, without an exponent
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// The metre of the file's start as the song's bars: sets out.bpm and
// out.beatsPerBar, adds the notices about what bars cannot follow, and returns the
// lines of [song] that say it.
std::string arrangeMetre(const MidiFile& file, MidiArrangement& out) {
    if (file.tempo.isTimecode()) {
        out.notices.push_back("the file counts its time in timecode frames, not beats: the song has no bars (bar:N)");
        return {};
    }
    static const char* const kNoteValues[8] = {"whole notes",     "half notes", "quarter notes", "eighth notes",
                                               "sixteenth notes", "32nd notes", "64th notes",    "128th notes"};
    const std::vector<TempoChange>& tempi = file.tempo.changes();
    const uint32_t perQuarter = tempi.front().microsecondsPerQuarter;
    TimeSignature signature{0, 4, 2};  // 4/4 until the file says otherwise
    size_t later = 0;                  // the first signature after tick 0
    for (; later < file.timeSignatures.size() && file.timeSignatures[later].tick == 0; ++later) {
        signature = file.timeSignatures[later];
    }
    const auto metre = [](const TimeSignature& t) {
        return std::to_string(t.numerator) + "/" + std::to_string(1 << t.denominatorPower);
    };
    const auto tempo = [](uint32_t microseconds) { return number(60000000.0 / double(microseconds)); };
    // A beat is the signature's note value, 2^power / 4 of them to a quarter note:
    // 60,000,000 / perQuarter x 2^power / 4 beats a minute, in one rounding.
    const double bpm = 15000000.0 * double(1u << signature.denominatorPower) / double(perQuarter);
    if (signature.numerator > kMaxBeatsPerBar || !(bpm >= kLowestBpm && bpm <= kHighestBpm)) {
        out.notices.push_back("the file's first tempo and time signature (" + tempo(perQuarter) +
                              " quarter notes a minute, " + metre(signature) +
                              ") give no bars the song can count (1 to 1000 beats a minute, at most 64 to the "
                              "bar): the song has no bars (bar:N)");
        return {};
    }
    out.bpm = bpm;
    out.beatsPerBar = signature.numerator;

    // What comes later, which bars do not follow.
    const auto changesAt = [&file](uint32_t tick, const std::string& to, int count) {
        return " at " + number(file.tempo.secondsAt(tick), "%.1f") + " s (to " + to +
               (count > 1 ? "; " + std::to_string(count) + " changes in all" : std::string()) + ")";
    };
    int tempoChanges = 0;
    const TempoChange* firstTempo = nullptr;
    for (size_t i = 1; i < tempi.size(); ++i) {
        if (tempi[i].microsecondsPerQuarter == tempi[i - 1].microsecondsPerQuarter) continue;
        if (firstTempo == nullptr) firstTempo = &tempi[i];
        ++tempoChanges;
    }
    if (firstTempo != nullptr) {
        out.notices.push_back(
            "the tempo changes" +
            changesAt(firstTempo->tick, tempo(firstTempo->microsecondsPerQuarter) + " quarter notes a minute",
                      tempoChanges) +
            ": bars (bar:N) keep the first tempo, " + tempo(perQuarter) + ", and drift from the music's after it");
    }
    int signatureChanges = 0;
    const TimeSignature* firstSignature = nullptr;
    TimeSignature previous = signature;
    for (size_t i = later; i < file.timeSignatures.size(); ++i) {
        const TimeSignature& t = file.timeSignatures[i];
        if (t.numerator == previous.numerator && t.denominatorPower == previous.denominatorPower) continue;
        if (firstSignature == nullptr) firstSignature = &t;
        ++signatureChanges;
        previous = t;
    }
    if (firstSignature != nullptr) {
        out.notices.push_back("the time signature changes" +
                              changesAt(firstSignature->tick, metre(*firstSignature), signatureChanges) +
                              ": bars (bar:N) keep the first, " + metre(signature));
    }

    // bpm beside ticks_per_second sets no tick rate: the song keeps its 960 ticks a
    // second whatever the file's tempo, and sounds as it would without bars.
    return "ticks_per_second = 960  # the default tick rate; beside it, bpm only gives the beat bars count\n"
           "bpm = " +
           exactNumber(bpm) + "  # " + kNoteValues[signature.denominatorPower] + " a minute: the file's first tempo, " +
           std::to_string(perQuarter) +
           " microseconds a quarter note\n"
           "beats_per_bar = " +
           std::to_string(signature.numerator) + "  # its first time signature, " + metre(signature) + "\n";
}

}  // namespace

const char* gmProgramName(int program) {
    return program >= 0 && program < 128 ? kProgramNames[program] : "";
}

const std::vector<DrumPiece>& drumPieces() {
    // General MIDI percussion notes: 35-36 kicks, 37-40 snares and claps, 42/44/46
    // hats, 41-50 toms between them, 49-59 cymbals, 60-81 hand percussion. Shakers,
    // the tambourine and triangles take the hat; hand drums, blocks and bells the
    // tom; notes outside the map the nearest piece. Noise pitched above about note
    // 108 leaves the synth's noise range (it turns into a full-scale buzz), so the
    // high notes are brought down: the open hat and the hat's other notes play as
    // the pedal hat (44, the highest the hat preset takes), the hand percussion 20
    // semitones lower on the tom.
    static const std::vector<DrumPiece> pieces = {
        {"kick", {{{{0, 36}}}}},
        {"snare", {{{{37, 40}}}}},
        {"hat", {{{{42, 42}, {44, 44}}}, {{{46, 46}, {54, 54}, {69, 70}, {80, 127}}, 44, 0}}},
        {"tom",
         {{{{41, 41}, {43, 43}, {45, 45}, {47, 48}, {50, 50}}}, {{{56, 56}, {58, 58}, {60, 68}, {71, 79}}, -1, -20}}},
        {"cymbal", {{{{49, 49}, {51, 53}, {55, 55}, {57, 57}, {59, 59}}}}},
    };
    return pieces;
}

bool looksLikeMidiFile(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd';
}

bool looksLikeMidiFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, 4)) return false;
    return looksLikeMidiFile(std::vector<uint8_t>(head, head + 4));
}

MidiArrangement arrangeMidiFile(const MidiFile& file, const std::string& midiPath, const std::string& fallbackTitle) {
    // The messages in time order, as the import walks them.
    struct Position {
        uint32_t tick;
        int track;
        uint32_t index;
    };
    std::vector<Position> order;
    for (int t = 0; t < int(file.tracks.size()); ++t) {
        for (uint32_t i = 0; i < file.tracks[t].messages.size(); ++i) {
            order.push_back({file.tracks[t].messages[i].tick, t, i});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const Position& a, const Position& b) { return a.tick < b.tick; });

    int drumPieceOf[128];
    for (int n = 0; n < 128; ++n) {
        for (size_t p = 0; p < drumPieces().size(); ++p) {
            for (const DrumNotes& group : drumPieces()[p].groups) {
                for (const auto& [low, high] : group.notes) {
                    if (n >= low && n <= high) drumPieceOf[n] = int(p);
                }
            }
        }
    }

    MidiArrangement out;
    std::map<std::pair<int, int>, size_t> partIndex;  // (MIDI channel, program or -1 - piece) -> part
    std::vector<int> held;                            // notes held per part
    std::unordered_map<uint64_t, size_t> sounding;    // note-on key -> part
    int program[kChannels] = {};
    int firstPan[kChannels];
    std::fill(std::begin(firstPan), std::end(firstPan), -1);

    for (const Position& at : order) {
        const MidiMessage& m = file.tracks[at.track].messages[at.index];
        const int ch = m.channel;
        if (m.kind == MidiMessageKind::programChange) {
            program[ch] = m.data1;
            continue;
        }
        if (m.kind == MidiMessageKind::controller && m.data1 == 10 && firstPan[ch] < 0) firstPan[ch] = m.data2;
        const uint64_t key = noteKey(at.track, ch, m.data1);
        if (m.kind == MidiMessageKind::noteOff) {
            const auto found = sounding.find(key);
            if (found != sounding.end()) {
                held[found->second] = std::max(0, held[found->second] - 1);
                sounding.erase(found);
            }
            continue;
        }
        if (m.kind != MidiMessageKind::noteOn) continue;
        const int piece = ch == kDrumChannel ? drumPieceOf[m.data1] : -1;
        const std::pair<int, int> id{ch, ch == kDrumChannel ? -1 - piece : program[ch]};
        auto [found, added] = partIndex.emplace(id, out.parts.size());
        if (added) {
            ArrangedPart part;
            part.midiChannel = ch;
            part.program = piece >= 0 ? -1 : program[ch];
            part.drumPiece = piece;
            part.name = piece >= 0 ? std::string("Drums: ") + drumPieces()[piece].name : gmProgramName(program[ch]);
            part.preset = piece >= 0 ? drumPieces()[piece].name : kProgramFamilies[program[ch] / 8].preset;
            out.parts.push_back(part);
            held.push_back(0);
        }
        ArrangedPart& part = out.parts[found->second];
        ++part.notes;
        if (sounding.count(key) == 0) ++held[found->second];
        sounding[key] = found->second;
        part.peakNotes = std::max(part.peakNotes, held[found->second]);
    }
    if (out.parts.empty()) throw MidiFileError("the MIDI file has no notes to play");

    // Parts in MIDI channel order, the drum kit's pieces in kit order.
    std::sort(out.parts.begin(), out.parts.end(), [](const ArrangedPart& a, const ArrangedPart& b) {
        if (a.midiChannel != b.midiChannel) return a.midiChannel < b.midiChannel;
        if (a.drumPiece != b.drumPiece) return a.drumPiece < b.drumPiece;
        return a.program < b.program;
    });

    // Merge the least used parts until they fit the synth's channels.
    const size_t count = out.parts.size();
    std::vector<int> into(count, -1);
    auto family = [&](size_t p) { return out.parts[p].drumPiece >= 0 ? -1 : out.parts[p].program / 8; };
    size_t standing = count;
    while (standing > size_t(kChannels)) {
        size_t least = count;
        for (size_t p = 0; p < count; ++p) {
            if (into[p] < 0 && (least == count || out.parts[p].notes <= out.parts[least].notes)) least = p;
        }
        // The fitting host: the same MIDI channel, else the same family (or the drum
        // kit), else the least used other part.
        size_t host = count;
        int bestRank = 3;
        for (size_t p = 0; p < count; ++p) {
            if (p == least || into[p] >= 0) continue;
            const int rank = out.parts[p].midiChannel == out.parts[least].midiChannel ? 0
                             : family(p) == family(least)                             ? 1
                                                                                      : 2;
            const bool better =
                rank < bestRank || (rank == bestRank && (rank == 2 ? out.parts[p].notes < out.parts[host].notes
                                                                   : out.parts[p].notes > out.parts[host].notes));
            if (host == count || better) {
                host = p;
                bestRank = rank;
            }
        }
        into[least] = int(host);
        out.parts[least].merged = true;
        --standing;
        out.notices.push_back(describe(out.parts[least]) + ", " + plural(out.parts[least].notes, "note", "notes") +
                              ", plays with " + describe(out.parts[host]) +
                              ": the file has more parts than the synth's 16 channels");
    }
    int next = 0;
    for (size_t p = 0; p < count; ++p) {
        if (into[p] < 0) out.parts[p].synthChannel = next++;
    }
    out.channels = next;
    for (size_t p = 0; p < count; ++p) {
        size_t host = p;
        while (into[host] >= 0) host = size_t(into[host]);
        out.parts[p].synthChannel = out.parts[host].synthChannel;
        out.parts[p].preset = out.parts[host].preset;
    }

    int programsOf[kChannels] = {};
    for (const ArrangedPart& part : out.parts) {
        if (part.drumPiece < 0) ++programsOf[part.midiChannel];
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        if (programsOf[ch] > 1) {
            std::string where;
            for (const ArrangedPart& part : out.parts) {
                if (part.midiChannel == ch && part.drumPiece < 0) {
                    where += (where.empty() ? "" : ", ") + std::to_string(part.synthChannel);
                }
            }
            out.notices.push_back("MIDI channel " + std::to_string(ch + 1) + " changes program mid-song; each " +
                                  "program plays on a channel of its own (channels " + where +
                                  "), since a synth channel cannot switch its patch");
        }
    }

    const std::string metreLines = arrangeMetre(file, out);

    // The text.
    std::string& text = out.text;
    // The path quoted and escaped: a file name may hold any byte but '/' and NUL, and a
    // comment may not hold a control character.
    text += "# Arranged by doziveda from " + tomlString(midiPath) + ": " + plural(uint32_t(count), "part", "parts") + " on " +
            plural(uint32_t(out.channels), "channel", "channels") + ".\n";
    text +=
        "# Each channel plays a preset that ships with the program; change `use`, or\n"
        "# write an instrument out (docs/song-format.md). The routes of [[midi]] say\n"
        "# which MIDI notes play on which channel (docs/midi.md).\n\n";
    text += "[song]\n";
    // A title the image could not hold (a control character in the file name) is left out.
    const std::string title = titleOf(file, fallbackTitle);
    if (songTextProblem(title).empty()) text += "title = " + tomlString(title) + "\n";
    text += metreLines;
    for (int c = 0; c < out.channels; ++c) {
        std::string name;
        const ArrangedPart* first = nullptr;
        for (const ArrangedPart& part : out.parts) {
            if (part.synthChannel != c) continue;
            if (first == nullptr) first = &part;
            name += (name.empty() ? "" : " + ") + part.name;
        }
        text += "\n[channel." + std::to_string(c) + "]\n";
        text += "name = " + tomlString(name) + "\n";
        text += "use = " + tomlString(first->preset) + "\n";
        const int pan = firstPan[first->midiChannel];
        if (pan >= 0) {
            char value[32];
            std::snprintf(value, sizeof value, "%.9g", pan >= 127 ? 1.0 : double(pan) / 128.0);
            text += "pan = " + std::string(value) + "  # MIDI pan " + std::to_string(pan) + "\n";
        }
        text += "polyphony = 8\n";
        text += "volume = " + std::string(kMixVolume) + "\n";
    }
    text += "\n[[midi]]\nfile = " + tomlString(midiPath) +
            "\ntiming = \"tempo\"\ndrop_unmapped = true\ntrim_to_fit = true\nroute = [\n";
    for (const ArrangedPart& part : out.parts) {
        const std::string head = "  { midi_channel = " + std::to_string(part.midiChannel + 1);
        const std::string tail =
            ", gm = true, channel = " + std::to_string(part.synthChannel) + " },  # " + part.name + "\n";
        if (part.drumPiece < 0) {
            const std::string program =
                programsOf[part.midiChannel] > 1 ? ", program = " + std::to_string(part.program + 1) : "";
            text += head + program + tail;
            continue;
        }
        for (const DrumNotes& group : drumPieces()[part.drumPiece].groups) {
            std::string moved;
            if (group.playAs >= 0) moved = ", play_as = " + std::to_string(group.playAs);
            if (group.transpose != 0) moved = ", transpose = " + std::to_string(group.transpose);
            text += head + ", notes = " + notesText(group.notes) + moved + tail;
        }
    }
    text += "]\n";
    return out;
}

}  // namespace doziveda
