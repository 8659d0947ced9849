/*
 * Turns a song file or a saved image into an InstrumentSong ready to play. loadSongFile compiles
 * song text or a MIDI file into an image, or reads any other file as an image as it is.
 * loadSongImage takes image bytes directly. Both paths end in finishLoad, which loads the image
 * into the player and gathers warnings. It then checks the General MIDI collection and builds the
 * seeker over the player's synth and event list. bundleCompileOptions supplies the preset
 * directories and sound font used when compiling.
 */
#include "song_loading.h"

#include <cstdlib>
#include <filesystem>

#include "ports.h"
#include "song/song_error.h"

namespace doziveda::lv2 {

namespace {

// A SongError from the player becomes a CommandError prefixed with the song's name. Warnings are
// collected in order: compile notices, then the player's own warnings, then the collection
// warnings.
std::unique_ptr<InstrumentSong> finishLoad(std::unique_ptr<InstrumentSong> song) {
    LoadedSong& loaded = song->loaded;
    // The collection is created before the load, because the player is given a pointer to it.
    loaded.gm = std::make_unique<GmFile>(findGmCollectionPath({}));
    try {
        loaded.player.load(loaded.input.image.data(), loaded.input.image.size(), {&loaded.codec, loaded.gm.get()});
    } catch (const SongError& e) {
        throw CommandError(loaded.input.name + ": " + e.what());
    }
    for (const std::string& notice : loaded.input.notices) song->warnings.push_back(notice);
    for (const std::string& warning : loaded.player.warnings()) song->warnings.push_back(warning);
    const GmCollectionCheck gm = checkGmCollection(loaded);
    if (gm.usesCollection()) {
        // As `export` says it: the collection is the machine's, not the song's.
        song->warnings.push_back(
            "the song plays samples from the General MIDI collection, and may sound different on a machine with "
            "another collection (a saved session does not carry them)");
        if (gm.verdict == GmCollectionCheck::Verdict::NoCollection) {
            song->warnings.push_back("no General MIDI collection was found: those oscillators are silent");
        } else if (gm.verdict == GmCollectionCheck::Verdict::Different) {
            song->warnings.push_back("it was made with another General MIDI collection than the one found here");
        }
    }
    // The seeker depends on the player's synth and event list, so it can only be built after a
    // successful load. Its checkpoints are capped at kSeekerMemoryBytes.
    song->seeker = std::make_unique<Seeker>(*loaded.player.synth(), *loaded.player.eventList(),
                                            Seeker::kDefaultIntervalFrames, kSeekerMemoryBytes);
    return song;
}

}  // namespace

SongCompileOptions bundleCompileOptions(const std::string& bundlePath) {
    SongCompileOptions options;
    if (const char* env = std::getenv("DOZIVEDA_PRESETS")) {
        const std::string list = env;
        // Splits DOZIVEDA_PRESETS on ':' and skips empty entries. The <= bound lets the last entry
        // be taken. For example, "a::b:" gives "a" then "b".
        for (size_t begin = 0; begin <= list.size();) {
            size_t end = list.find(':', begin);
            if (end == std::string::npos) end = list.size();
            if (end > begin) options.presetDirs.push_back(list.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    // The bundle's own presets directory always comes after any directories given in the
    // environment.
    options.presetDirs.push_back((std::filesystem::path(bundlePath) / "presets").string());
    options.soundFont = findGmCollectionPath({});
    return options;
}

std::unique_ptr<InstrumentSong> loadSongFile(const std::string& path, const std::string& bundlePath) {
    auto song = std::make_unique<InstrumentSong>();
    song->path = path;
    if (isSongText(path) || looksLikeMidiFile(path)) {
        CompiledSong compiled = compileSongSource(path, bundleCompileOptions(bundlePath), &song->loaded.input.arrangement);
        SongInput& input = song->loaded.input;
        input.image = std::move(compiled.image);
        // Compile notices are kept only when the compile filled the arrangement.
        if (input.arrangement) input.notices = std::move(compiled.report.notices);
        input.name = path;
        input.fromFile = true;
    } else {
        song->loaded.input = readSongInput(path);  // an image: read as it is
    }
    return finishLoad(std::move(song));
}

std::unique_ptr<InstrumentSong> loadSongImage(std::vector<uint8_t> image, const std::string& name) {
    auto song = std::make_unique<InstrumentSong>();
    song->loaded.input.image = std::move(image);
    song->loaded.input.name = name;
    song->loaded.input.fromFile = true;
    return finishLoad(std::move(song));
}

}  // namespace doziveda::lv2
