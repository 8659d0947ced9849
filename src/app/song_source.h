// Where a command's song comes from: a song image file, or the built-in song when
// no file is named. Loading wires the platform codec and the General MIDI file into
// the engine's loader and turns every failure into a CommandError with a one-line
// message.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/gm_file.h"
#include "audio/sndfile_codec.h"
#include "authoring/song_compiler.h"
#include "song/player.h"

namespace doziveda {

// A failure the user can act on (bad song, unreadable or unwritable file). The
// program prints "error: <message>" and exits with 1.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

struct SongInput {
    std::vector<uint8_t> image;
    std::string name;       // file path, or "built-in song"
    bool fromFile = false;  // untrusted: warnings are printed
    // From a song text: its metre (bpm 0: none given) and every file it was made
    // from (empty for an image).
    double bpm = 0.0;
    int beatsPerBar = 4;
    std::vector<std::string> inputFiles;
};

// Reads SONG (a path, or empty for the built-in song). A path ending in ".toml" is
// a song text, compiled in memory; gmOption (the --gm value, if any) names the
// SoundFont its sample names refer to when the song names none.
SongInput readSongInput(const std::string& path, const std::string& gmOption = {});

// True for a path the commands treat as a song text.
bool isSongText(const std::string& path);

// How the program compiles song texts: presets from DOZIVEDA_PRESETS (folders
// separated by ':'), beside the program, and the project's own preset folder; the
// General MIDI collection (located as for playing, from gmOption) for sample names.
SongCompileOptions songCompileOptions(const std::string& gmOption);

// A loaded song with everything its samples point into.
struct LoadedSong {
    SongInput input;
    SndfileCodec codec;
    std::unique_ptr<GmFile> gm;
    Player player;
};

// Loads the song; warnings for undecodable samples go to stderr when the song came
// from a file. gmOption is the --gm value (empty when not given).
std::unique_ptr<LoadedSong> loadSong(SongInput input, const std::string& gmOption);

}  // namespace doziveda
