/*
 * Compiles a parsed TOML song document into a song image, using one Compiler per compile. run
 * rejects unknown sections, then reads [song], [samples], the preset tables, [channel], [bus] and
 * [midi] in that order, because the tick rate, sample names and the SoundFont hook must exist
 * before channels and MIDI files use them. Parameters go into the SongWriter's synth and events
 * into the EventCollector. Afterwards run adjusts General MIDI channels, checks for silent
 * channels and settles the collection stamp before the writer produces the bytes.
 */
#include "authoring/song_compiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "authoring/event_collector.h"
#include "authoring/gm_collection_check.h"
#include "authoring/midi_file.h"
#include "authoring/name_suggestion.h"
#include "authoring/param_names.h"
#include "authoring/preset_library.h"
#include "authoring/sample_import.h"
#include "authoring/sample_record_file.h"
#include "authoring/song_param_reader.h"
#include "authoring/song_writer.h"
#include "authoring/soundfont.h"
#include "engine/channel.h"
#include "engine/synth.h"

namespace doziveda {

namespace {

constexpr uint64_t kMaxSongTextBytes = uint64_t(64) << 20;
// The ticks per beat when bpm is given alone: at 120 bpm this is 120 × 96 / 60 = 192 ticks per
// second.
constexpr int64_t kDefaultTicksPerBeat = 96;

bool isOneOf(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Holds all state for a single compile. The document and the options are held by reference, so the
// object must not outlive the caller's copies of them. run moves report_ out, so it is meant to be
// called once.
class Compiler {
public:
    Compiler(const toml::table& document, std::string path, const SongCompileOptions& options)
        : document_(document), path_(std::move(path)), options_(options) {}

    CompiledSong run();

private:
    void readSong(const toml::table& song);
    void readSamples(const toml::array& samples);
    void readChannels(const toml::table& channels, PresetLibrary& library);
    void readBuses(const toml::table& buses);
    const SoundFont& soundFont(const toml::node& node, const std::string& keyPath);

    // A numbered key of [channel] or [bus]: "0" to "max".
    int numberedKey(const toml::key& key, const std::string& section, int max);

    const toml::table& document_;
    std::string path_;
    const SongCompileOptions& options_;
    SongWriter writer_;
    EventCollector events_;
    ParamReaderContext context_;
    SongCompileReport report_;
    // Stays 960 when the document has no [song] table; otherwise readSong derives it from the
    // samples per tick it settles on.
    double ticksPerSecond_ = 960.0;
    bool allowSilentChannels_ = false;
    uint32_t panWritten_ = 0;    // bit n: channel n's own table sets its pan
    std::string soundFontPath_;  // the song's own, resolved
    std::map<std::string, SoundFont> soundFonts_;
    std::string namesResolvedIn_;       // the SoundFont gmSample names were found in
    bool writtenGmCollection_ = false;  // [song] gm_collection gives the collection
};

// Accepts only a plain decimal within 0..max with no leading zero. "2" passes; "02", "+2", "2a"
// and "-1" are rejected (from_chars reads "-1", which then fails the number < 0 test).
int Compiler::numberedKey(const toml::key& key, const std::string& section, int max) {
    const std::string_view text = key.str();
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 0 || number > max ||
        (text.size() > 1 && text[0] == '0')) {
        failAt(key.source(), section + "." + std::string(text),
               section + " tables are numbered 0 to " + std::to_string(max) + " ([" + section + ".2])");
    }
    return number;
}

void Compiler::readSong(const toml::table& song) {
    // Every key is checked first, so a typo is reported before any value is read; "tempo" gets its
    // own hint pointing to `bpm`.
    for (auto&& [key, value] : song) {
        static const std::vector<std::string> known = {
            "title",         "author",    "description",   "samples_per_tick",     "ticks_per_second", "bpm",
            "ticks_per_beat", "beats_per_bar", "soundfont", "gm_collection", "allow_silent_channels"};
        if (!isOneOf(known, key.str())) {
            failAt(key.source(), "song." + std::string(key.str()),
                   "unknown key '" + std::string(key.str()) + "'" +
                       (key.str() == "tempo" ? std::string(": the tempo is `bpm`, beats per minute")
                                             : didYouMean(key.str(), known)) +
                       " (keys: title, author, description, samples_per_tick, ticks_per_second, bpm, "
                       "ticks_per_beat, beats_per_bar, soundfont, gm_collection, allow_silent_channels)");
        }
    }
    if (const toml::node* allow = song.get("allow_silent_channels")) {
        allowSilentChannels_ = readBool(*allow, "song.allow_silent_channels");
    }
    // The description is only type-checked here; it is not stored in the metadata.
    if (const toml::node* text = song.get("description")) readString(*text, "song.description");
    SongMetadata metadata;
    for (const auto& [key, field] : {std::pair{"title", &metadata.title}, std::pair{"author", &metadata.author}}) {
        const toml::node* text = song.get(key);
        if (text == nullptr) continue;
        const std::string path = std::string("song.") + key;
        *field = readString(*text, path);
        // Title and author must each pass songTextProblem before they are kept.
        const std::string problem = songTextProblem(*field);
        if (!problem.empty()) failAt(*text, path, "the " + std::string(key) + " " + problem);
    }
    // Needs exactly bytes and crc32, with crc32 bounded to 32 bits. writtenGmCollection_ makes run
    // keep this stamp instead of stamping the SoundFont that names were found in.
    if (const toml::node* collection = song.get("gm_collection")) {
        const toml::table& stamp = readTable(*collection, "song.gm_collection");
        for (auto&& [key, value] : stamp) {
            if (key.str() != "bytes" && key.str() != "crc32") {
                failAt(key.source(), joinKey("song.gm_collection", key.str()), "unknown key (keys: bytes, crc32)");
            }
        }
        const toml::node* bytes = stamp.get("bytes");
        const toml::node* crc = stamp.get("crc32");
        if (bytes == nullptr || crc == nullptr) failAt(stamp, "song.gm_collection", "needs both bytes and crc32");
        metadata.gmCollection =
            GmCollectionStamp{static_cast<uint64_t>(readInteger(*bytes, "song.gm_collection.bytes", 0, INT64_MAX)),
                              static_cast<uint32_t>(readInteger(*crc, "song.gm_collection.crc32", 0, UINT32_MAX))};
        writtenGmCollection_ = true;
    }
    // The metadata is set now; run may later clear or replace its gmCollection.
    writer_.setMetadata(std::move(metadata));
    const toml::node* samplesPerTick = song.get("samples_per_tick");
    const toml::node* ticksPerSecond = song.get("ticks_per_second");
    const toml::node* bpm = song.get("bpm");
    const toml::node* ticksPerBeat = song.get("ticks_per_beat");
    // The tick rate comes from samples_per_tick, ticks_per_second or bpm (with
    // ticks_per_beat). bpm beside one of the other two keeps their tick rate and
    // gives only the beat that bars count in (an arranged MIDI file says so).
    if (samplesPerTick != nullptr && ticksPerSecond != nullptr) {
        failAt(song, "song", "give the tempo once: samples_per_tick, ticks_per_second, or bpm (with ticks_per_beat)");
    }
    const bool tickRateGiven = samplesPerTick != nullptr || ticksPerSecond != nullptr;
    // ticks_per_beat is valid only with bpm and with no other tick rate: [bpm=120,
    // ticks_per_beat=48] is accepted, and [ticks_per_second=100, bpm=120, ticks_per_beat=48] is
    // rejected.
    if (ticksPerBeat != nullptr && (bpm == nullptr || tickRateGiven)) {
        failAt(*ticksPerBeat, "song.ticks_per_beat",
               bpm == nullptr ? "ticks_per_beat goes with bpm"
                              : "ticks_per_beat sets the tick rate with bpm, which " +
                                    std::string(samplesPerTick != nullptr ? "samples_per_tick" : "ticks_per_second") +
                                    " gives already");
    }
    // Used when none of the tempo keys is given.
    double spt = SongWriter::kDefaultSamplesPerTick;
    if (bpm != nullptr) {
        const double beats = readNumber(*bpm, "song.bpm");
        // Written as a negated range test so that a NaN bpm is rejected as well.
        if (!(beats >= kLowestBpm && beats <= kHighestBpm)) {
            char text[96];
            std::snprintf(text, sizeof text, "%g is outside %g to %g beats per minute", beats, kLowestBpm, kHighestBpm);
            failAt(*bpm, "song.bpm", text);
        }
        report_.bpm = beats;
        if (!tickRateGiven) {
            const int64_t perBeat = ticksPerBeat != nullptr
                                        ? readInteger(*ticksPerBeat, "song.ticks_per_beat", 1, 1000000)
                                        : kDefaultTicksPerBeat;
            // At 120 bpm with 96 ticks per beat, the tick rate is 192 per second, so spt is
            // kSampleRate / 192.
            spt = SongWriter::kSampleRate * 60.0 / (beats * double(perBeat));
        }
    }
    // An explicit tick rate replaces whatever bpm computed above.
    if (samplesPerTick != nullptr) {
        spt = readNumber(*samplesPerTick, "song.samples_per_tick");
        if (!(spt > 0.0)) failAt(*samplesPerTick, "song.samples_per_tick", "must be above 0");
    } else if (ticksPerSecond != nullptr) {
        const double rate = readNumber(*ticksPerSecond, "song.ticks_per_second");
        if (!(rate > 0.0)) failAt(*ticksPerSecond, "song.ticks_per_second", "must be above 0");
        spt = SongWriter::kSampleRate / rate;
    }
    if (const toml::node* beatsPerBar = song.get("beats_per_bar")) {
        report_.beatsPerBar = static_cast<int>(readInteger(*beatsPerBar, "song.beats_per_bar", 1, kMaxBeatsPerBar));
    }
    // Catches values that pass the checks above but overflow, such as a ticks_per_second so small
    // that kSampleRate / rate is infinite.
    if (!std::isfinite(spt) || !(spt > 0.0)) failAt(song, "song", "the tempo gives no usable samples per tick");
    writer_.setSamplesPerTick(spt);
    events_.setSamplesPerTick(spt);
    // Derived back from spt so that MIDI file timing uses the same tick rate as the writer.
    ticksPerSecond_ = SongWriter::kSampleRate / spt;
    if (const toml::node* font = song.get("soundfont")) {
        soundFontPath_ = pathBeside(*font, readString(*font, "song.soundfont")).string();
        report_.inputFiles.push_back(soundFontPath_);
    }
}

// Each entry gets the next sample number from addSampleRecord, in array order. A `name` maps to
// that number in context_.sampleNumbers, where later channel tables look it up.
void Compiler::readSamples(const toml::array& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::string path = "samples[" + std::to_string(i) + "]";
        const toml::table& sample = readTable(*samples.get(i), path);
        static const std::vector<std::string> known = {"name", "file", "record", "encoding", "rate"};
        for (auto&& [key, value] : sample) {
            if (!isOneOf(known, key.str())) {
                failAt(key.source(), joinKey(path, key.str()),
                       "unknown key '" + std::string(key.str()) + "'" + didYouMean(key.str(), known) +
                           " (keys: name, file, record, encoding, rate)");
            }
        }
        const toml::node* file = sample.get("file");
        const toml::node* record = sample.get("record");
        // Exactly one of `file` and `record` is required; both or neither fails.
        if ((file != nullptr) == (record != nullptr)) {
            failAt(sample, path,
                   "a sample needs either `file` (an audio file to encode) or `record` (a record to copy)");
        }
        // Checked before adding, so the compile stops at the entry that would exceed the limit.
        if (SongWriter::kMaxSamples <= writer_.sampleCount()) failAt(sample, path, "a song holds at most 256 samples");
        uint32_t number = 0;
        if (record != nullptr) {
            for (const char* key : {"encoding", "rate"}) {
                if (const toml::node* n = sample.get(key)) {
                    failAt(*n, joinKey(path, key),
                           "a record is copied as it is; `" + std::string(key) + "` is for `file`");
                }
            }
            const std::string where = pathBeside(*record, readString(*record, joinKey(path, "record"))).string();
            report_.inputFiles.push_back(where);
            SampleRecordBytes bytes;
            // A read failure is reported at the `record` key, so the message carries the song's
            // file, line and key.
            try {
                bytes = readSampleRecordFile(where);
            } catch (const std::exception& e) {
                failAt(*record, joinKey(path, "record"), e.what());
            }
            number = writer_.addSampleRecord(std::move(bytes.header), std::move(bytes.data));
        } else {
            SampleImportOptions import;
            if (const toml::node* encoding = sample.get("encoding")) {
                const std::string name = readString(*encoding, joinKey(path, "encoding"));
                if (name == "gsm") {
                    import.encoding = SampleEncoding::Gsm610;
                } else if (name == "pcm16") {
                    import.encoding = SampleEncoding::Pcm16;
                } else {
                    failAt(*encoding, joinKey(path, "encoding"),
                           "expected \"gsm\" or \"pcm16\", found \"" + name + "\"");
                }
            }
            if (const toml::node* rate = sample.get("rate")) {
                import.sampleRate = static_cast<uint32_t>(readInteger(*rate, joinKey(path, "rate"), 1, kMaxImportRate));
            }
            const std::string where = pathBeside(*file, readString(*file, joinKey(path, "file"))).string();
            report_.inputFiles.push_back(where);
            EncodedSample encoded;
            try {
                encoded = importSampleFile(where, import);
            } catch (const std::exception& e) {
                failAt(*file, joinKey(path, "file"), e.what());
            }
            number = writer_.addSampleRecord(std::move(encoded.header), std::move(encoded.data));
        }
        if (const toml::node* name = sample.get("name")) {
            const std::string text = readString(*name, joinKey(path, "name"));
            // The first owner of a name keeps it; a second sample with the same name is rejected.
            if (!context_.sampleNumbers.emplace(text, static_cast<int32_t>(number)).second) {
                failAt(*name, joinKey(path, "name"), "another sample is already named '" + text + "'");
            }
        }
    }
}

// The song's own `soundfont` wins over the options. Each path is read once and cached in
// soundFonts_; it is a std::map, so a returned reference stays valid as more entries are added.
// namesResolvedIn_ remembers the path for the stamp that run writes.
const SoundFont& Compiler::soundFont(const toml::node& node, const std::string& keyPath) {
    const std::string& path = soundFontPath_.empty() ? options_.soundFont : soundFontPath_;
    if (path.empty()) {
        failAt(node, keyPath,
               "a sample by name needs a SoundFont: name one with `soundfont` in [song], or install a General MIDI "
               "collection");
    }
    namesResolvedIn_ = path;
    auto found = soundFonts_.find(path);
    if (found == soundFonts_.end()) {
        try {
            found = soundFonts_.emplace(path, SoundFont::read(path)).first;
        } catch (const SoundFontError& e) {
            failAt(node, keyPath, e.what());
        }
    }
    return found->second;
}

void Compiler::readChannels(const toml::table& channels, PresetLibrary& library) {
    // Keys read by the EventCollector, plus `name`, are skipped by applyParamTable so they are not
    // taken for synth parameters.
    std::set<std::string> skip(EventCollector::channelKeys().begin(), EventCollector::channelKeys().end());
    skip.insert("name");
    for (auto&& [key, value] : channels) {
        const int number = numberedKey(key, "channel", Synth::kChannels - 1);
        const std::string path = "channel." + std::to_string(number);
        const toml::table& written = readTable(value, path);
        // Tested on the table as written, before presets are expanded, so a pan that only a preset
        // sets does not stop the first MIDI pan from applying.
        if (written.contains("pan")) panWritten_ |= 1u << number;
        const ResolvedTable table = library.expandChannel(written, path);
        if (const ResolvedTable::Entry* name = table.find("name")) {
            if (name->value == nullptr) failAt(name->key->source(), joinKey(path, "name"), "expected a string");
            readString(*name->value, joinKey(path, "name"));
        }
        // The same expanded table is read twice: once for synth parameters and once for events.
        applyParamTable(writer_.synth().channels[number], ParamClass::Channel, table, path, context_, skip);
        events_.readChannel(number, table, path);
    }
}

void Compiler::readBuses(const toml::table& buses) {
    for (auto&& [key, value] : buses) {
        const int number = numberedKey(key, "bus", Synth::kBuses - 1);
        const std::string path = "bus." + std::to_string(number);
        const toml::table& written = readTable(value, path);
        if (const toml::node* use = written.get("use")) failAt(*use, joinKey(path, "use"), "a bus cannot use a preset");
        if (const toml::node* name = written.get("name")) readString(*name, joinKey(path, "name"));
        // Buses are not expanded through the preset library; their table is used as written.
        applyParamTable(writer_.synth().buses[number], ParamClass::Bus, PresetLibrary::plain(written), path, context_,
                        {"name"});
    }
}

CompiledSong Compiler::run() {
    for (auto&& [key, value] : document_) {
        if (!isOneOf(kSongSections, key.str())) {
            failAt(key.source(), key.str(),
                   "unknown section '" + std::string(key.str()) + "'" + didYouMean(key.str(), kSongSections) +
                       " (sections: song, samples, patch, instrument, channel, bus, midi)");
        }
    }
    // This order is required: readSong sets the tick rate and the SoundFont path, and readSamples
    // fills the sample names that channels refer to.
    if (const toml::node* song = document_.get("song")) readSong(readTable(*song, "song"));
    if (const toml::node* samples = document_.get("samples")) readSamples(readArray(*samples, "samples"));
    // Installed after [samples] and before any channel or patch table, so that name lookups during
    // preset expansion reach the cached SoundFonts; it captures this.
    context_.soundFont = [this](const toml::node& node, const std::string& keyPath) -> const SoundFont& {
        return soundFont(node, keyPath);
    };

    const toml::table* patches = nullptr;
    const toml::table* instruments = nullptr;
    if (const toml::node* node = document_.get("patch")) patches = &readTable(*node, "patch");
    if (const toml::node* node = document_.get("instrument")) instruments = &readTable(*node, "instrument");
    // Presets are looked for beside the file that uses them, then beside the song,
    // then in the folders of the options.
    const std::filesystem::path songDir = std::filesystem::path(path_).parent_path();
    // Preset search order: the song's folder, its presets/ subfolder, then each folder in
    // options_.presetDirs in turn.
    std::vector<std::filesystem::path> dirs = {songDir, songDir / "presets"};
    for (const std::string& dir : options_.presetDirs) dirs.emplace_back(dir);
    PresetLibrary library(patches, instruments, dirs, path_);

    if (const toml::node* channels = document_.get("channel")) readChannels(readTable(*channels, "channel"), library);
    if (const toml::node* buses = document_.get("bus")) readBuses(readTable(*buses, "bus"));
    if (const toml::node* midi = document_.get("midi")) {
        const toml::array& files = readArray(*midi, "midi");
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string path = "midi[" + std::to_string(i) + "]";
            events_.readMidi(readTable(*files.get(i), path), path, ticksPerSecond_, report_.notices);
        }
    }

    // A channel fed by a General MIDI route: its level moves into its volume, so that
    // the level controller carries the MIDI volume x expression as a fraction of the
    // instrument's gain; the level starts at the General MIDI default (volume 100,
    // expression 127), and the first MIDI pan sets the pan unless the channel's own
    // table writes one.
    for (int c = 0; c < Synth::kChannels; ++c) {
        // Folds the level into the volume: volume 0.5 with level 0.8 becomes volume 0.4, and the
        // level controller then starts from the General MIDI default of volume 100 and expression
        // 127.
        if ((events_.gmChannels() >> c & 1) == 0) continue;
        Channel& channel = writer_.synth().channels[c];
        channel.volume = channel.volume * channel.level;
        channel.level = scaleController(gmLevelController(100, 127));
        const int pan = events_.firstPan(c);
        // Maps a MIDI pan of 0..127 into 0..1: 0 gives 0.0, 64 gives 0.5, and 127 is pinned to
        // 1.0. A negative firstPan means no pan was seen.
        if (pan >= 0 && (panWritten_ >> c & 1) == 0) channel.pan = pan >= 127 ? 1.0f : float(pan) / 128.0f;
    }

    const Synth& synth = writer_.synth();
    std::string silent;
    int silentCount = 0;
    for (int c = 0; c < Synth::kChannels; ++c) {
        const Channel& channel = synth.channels[c];
        // Counts every enabled channel, whether or not it has notes.
        if (channel.enabled != 0) ++report_.channels;
        if (!events_.hasNotes(c)) continue;
        if (channel.enabled == 0) {
            // Builds the list shown in the message, such as "3, 7".
            silent += (silent.empty() ? "" : ", ") + std::to_string(c);
            ++silentCount;
        } else if (channel.polyphony == 0) {
            report_.notices.push_back("channel " + std::to_string(c) + " has notes but no voices (polyphony = 0)");
        }
    }
    if (silentCount != 0) {
        const std::string what =
            silentCount == 1 ? "channel " + silent + " has notes but is not enabled"
                             : std::to_string(silentCount) + " channels have notes but are not enabled: " + silent;
        // Silent channels fail the compile unless allow_silent_channels is set; in that case they
        // become a notice.
        if (!allowSilentChannels_) {
            throw SongCompileError(path_ + ": " + what +
                                   " (enable them with `enabled = true`, or write `allow_silent_channels = true` "
                                   "in [song])");
        }
        report_.notices.push_back(what + " (enabled = true)");
    }

    // A song that plays General MIDI samples by name records the collection the
    // names were found in, unless the text says which one itself. Offsets written
    // by hand name no collection.
    if (gmOscillatorsInUse(synth) == 0) {
        SongMetadata metadata = writer_.metadata();
        metadata.gmCollection.reset();
        writer_.setMetadata(std::move(metadata));
    } else if (!writtenGmCollection_ && !namesResolvedIn_.empty()) {
        SongMetadata metadata = writer_.metadata();
        metadata.gmCollection = stampGmCollectionFile(namesResolvedIn_);
        // report_.gmCollection is set only when stampGmCollectionFile produced a stamp.
        if (metadata.gmCollection) report_.gmCollection = namesResolvedIn_;
        writer_.setMetadata(std::move(metadata));
    }

    // Events must reach the writer before write() builds the image.
    events_.writeTo(writer_, report_, path_);
    for (const std::string& file : library.filesRead()) report_.inputFiles.push_back(file);
    for (const std::string& file : events_.midiFiles()) report_.inputFiles.push_back(file);
    CompiledSong result;
    try {
        result.image = writer_.write();
    } catch (const std::invalid_argument& e) {
        throw SongCompileError(path_ + ": " + e.what());
    }
    report_.samplesPerTick = writer_.samplesPerTick();
    report_.samples = writer_.sampleCount();
    result.report = std::move(report_);
    return result;
}

}  // namespace

CompiledSong compileSongText(std::string_view text, const std::string& path, const SongCompileOptions& options) {
    toml::table document;
    try {
        document = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& e) {
        // A TOML syntax error carries its own source position, which becomes the start of the
        // message.
        throw SongCompileError(sourceText(e.source()) + ": " + std::string(e.description()));
    }
    return Compiler(document, path, options).run();
}

CompiledSong compileSongFile(const std::string& path, const SongCompileOptions& options) {
    // Opened at the end so that tellg gives the length; a song text larger than kMaxSongTextBytes
    // is refused before anything is allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw SongCompileError(path + ": cannot open the song file");
    const std::streamoff size = in.tellg();
    if (size < 0) throw SongCompileError(path + ": cannot read the song file");
    if (static_cast<uint64_t>(size) > kMaxSongTextBytes) throw SongCompileError(path + ": larger than 64 MiB");
    in.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(text.data(), size)) throw SongCompileError(path + ": cannot read the song file");
    CompiledSong song = compileSongText(text, path, options);
    // The song text itself goes first in inputFiles, ahead of the files it names.
    song.report.inputFiles.insert(song.report.inputFiles.begin(), path);
    return song;
}

}  // namespace doziveda
