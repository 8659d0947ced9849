/*
 * Loads a song image into a LoadedSong and reports problems on stderr. loadSong locates and probes
 * the General MIDI collection, then loads the player with the song's own codec and GmFile. After
 * that it prints notices and warnings and checks the collection against the one the song was made
 * with. loadCopy repeats only the load, from the first song's image and collection path. A
 * SongError from the engine becomes a CommandError prefixed with the song's name.
 */
#include "loading/loaded_song.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "authoring/song_metadata.h"
#include "song/song_error.h"

namespace doziveda {

std::unique_ptr<LoadedSong> loadSong(SongInput input, const std::string& gmOption) {
    auto song = std::make_unique<LoadedSong>();
    song->input = std::move(input);
    const GmCollectionPath gm = locateGmCollection(gmOption);
    // An empty path means no collection was found. Readability is probed here only to choose
    // between an error and a warning.
    const bool readable = !gm.path.empty() && std::ifstream(gm.path, std::ios::binary).good();
    // A collection named by --gm must open. One named by the environment only warns, and the load
    // goes on.
    if (gm.source == GmCollectionPath::Source::Option && !readable) {
        throw CommandError("cannot open General MIDI collection '" + gm.path + "'");
    }
    if (gm.source == GmCollectionPath::Source::Environment && !readable) {
        std::fprintf(stderr, "warning: DOZIVEDA_GM_FILE names '%s', which cannot be opened\n", gm.path.c_str());
    }
    // A GmFile is created whatever the probe found, so gm is non-null for every song loadSong
    // returns; checkGmCollection relies on this.
    song->gm = std::make_unique<GmFile>(gm.path);
    try {
        // The loader receives pointers to this LoadedSong's own codec and GmFile, and the image
        // lives in input. All of them stay at fixed addresses because the LoadedSong lives on the
        // heap.
        song->player.load(song->input.image.data(), song->input.image.size(), {&song->codec, song->gm.get()});
    } catch (const SongError& e) {
        throw CommandError(song->input.name + ": " + e.what());
    }
    // Notices and warnings are printed only for songs read from a file; the built-in song loads
    // quietly.
    if (song->input.fromFile) {
        for (const std::string& notice : song->input.notices) {
            std::fprintf(stderr, "note: %s: %s\n", song->input.name.c_str(), notice.c_str());
        }
        for (const std::string& warning : song->player.warnings()) {
            std::fprintf(stderr, "warning: %s: %s\n", song->input.name.c_str(), warning.c_str());
        }
    }
    const GmCollectionCheck gmCheck = checkGmCollection(*song);
    const char* name = song->input.name.c_str();
    if (gmCheck.verdict == GmCollectionCheck::Verdict::NoCollection) {
        std::fprintf(stderr,
                     "warning: %s: %d oscillator(s) play General MIDI samples, but no collection file was found "
                     "(--gm or %s): they are silent\n",
                     name, gmCheck.oscillators, kGmFileEnvironment);
    } else if (gmCheck.verdict == GmCollectionCheck::Verdict::Different) {
        std::fprintf(stderr,
                     "warning: %s was made with another General MIDI collection (%s) than '%s' (%s): its General "
                     "MIDI samples will not sound as made\n",
                     name, describeGmCollectionStamp(*gmCheck.madeWith).c_str(), song->gm->path().c_str(),
                     describeGmCollectionStamp(*gmCheck.inUse).c_str());
    }
    return song;
}

std::unique_ptr<LoadedSong> loadCopy(const LoadedSong& song) {
    auto copy = std::make_unique<LoadedSong>();
    copy->input = song.input;
    // If the original has no GmFile, the copy passes a null gm to the loader.
    if (song.gm) copy->gm = std::make_unique<GmFile>(song.gm->path());
    try {
        copy->player.load(copy->input.image.data(), copy->input.image.size(), {&copy->codec, copy->gm.get()});
    } catch (const SongError& e) {
        throw CommandError(copy->input.name + ": " + e.what());
    }
    return copy;
}

std::string songDisplayName(const SongInput& input) {
    const std::string fileName = input.fromFile ? std::filesystem::path(input.name).filename().string() : input.name;
    return songDisplayName(readSongMetadata(input.image), fileName);
}

GmCollectionCheck checkGmCollection(const LoadedSong& song) {
    std::optional<GmCollectionStamp> inUse;
    const GmCollection& collection = song.player.gmCollection();
    if (collection.loaded) inUse = stampGmCollection(collection.bytes, song.gm->fileBytes());
    return checkGmCollection(*song.player.synth(), song.input.image, inUse);
}

}  // namespace doziveda
