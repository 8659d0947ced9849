// A song image made ready to play: LoadedSong wires the platform codec and the
// General MIDI file into the engine's loader and turns every failure into a
// CommandError with a one-line message. Where the image comes from (a file, a
// song text compiled in memory, the built-in song, the song a piece carries) is
// the caller's business: doziveda's commands read it with readSongInput
// (loading/song_source.h), an exported piece takes the one it carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authoring/gm_collection_check.h"
#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "loading/command_error.h"
#include "song/player.h"

namespace doziveda {

struct MidiArrangement;

struct SongInput {
    std::vector<uint8_t> image;
    std::string name;       // file path, or "built-in song"
    bool fromFile = false;  // untrusted: warnings are printed
    // A Standard MIDI File: how it was arranged, and what its compile noted.
    std::shared_ptr<const MidiArrangement> arrangement;
    std::vector<std::string> notices;
    // From a song text or a MIDI file: its metre (bpm 0: none given) and every file
    // it was made from, presets included (empty for an image).
    double bpm = 0.0;
    int beatsPerBar = 4;
    std::vector<std::string> inputFiles;
};

// What the player calls the song: "TITLE by AUTHOR", the title alone, or the
// file's name when the image names neither.
std::string songDisplayName(const SongInput& input);

// A loaded song with everything its samples point into.
struct LoadedSong {
    SongInput input;
    SndfileCodec codec;
    std::unique_ptr<GmFile> gm;
    Player player;
};

// Loads the song. Warnings go to stderr: undecodable samples (when the song came
// from a file), and General MIDI samples that will not sound as made (no
// collection, or another one than the song was made with). gmOption is the --gm
// value (empty when not given).
std::unique_ptr<LoadedSong> loadSong(SongInput input, const std::string& gmOption);

// A second copy of a loaded song, from the same image and collection file, that
// renders exactly as the first: for work beside the playing copy. No messages (the
// first load gave them). Throws CommandError when it cannot load.
std::unique_ptr<LoadedSong> loadCopy(const LoadedSong& song);

// Whether the loaded song plays General MIDI samples, and whether the collection
// it loaded is the one the song was made with.
GmCollectionCheck checkGmCollection(const LoadedSong& song);

}  // namespace doziveda
