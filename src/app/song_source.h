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
#include "authoring/gm_collection_check.h"
#include "authoring/midi_arrangement.h"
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
    // A Standard MIDI File: how it was arranged, and what its compile noted.
    std::shared_ptr<const MidiArrangement> arrangement;
    std::vector<std::string> notices;
    // From a song text or a MIDI file: its metre (bpm 0: none given) and every file
    // it was made from, presets included (empty for an image).
    double bpm = 0.0;
    int beatsPerBar = 4;
    std::vector<std::string> inputFiles;
};

// Reads SONG (a path, or empty for the built-in song). A path ending in ".toml" is
// a song text, and a file that starts like a Standard MIDI File ("MThd") is
// arranged (arrangeMidiFile); both are compiled in memory. gmOption (the --gm
// value, if any) names the SoundFont their sample names refer to when they name none.
SongInput readSongInput(const std::string& path, const std::string& gmOption = {});

// A song text or Standard MIDI File at path, compiled; arrangement (when not null)
// receives the arrangement of a MIDI file. Failures raise CommandError.
CompiledSong compileSongSource(const std::string& path, const SongCompileOptions& options,
                               std::shared_ptr<const MidiArrangement>* arrangement = nullptr);

// The arrangement of the Standard MIDI File at path. midiPathInText is the file's
// name as the song text writes it. Failures raise CommandError.
MidiArrangement arrangeMidiPath(const std::string& path, const std::string& midiPathInText);

// True for a path the commands treat as a song text.
bool isSongText(const std::string& path);

// How the program compiles song texts: presets from DOZIVEDA_PRESETS (folders
// separated by ':'), beside the program, and the project's own preset folder; the
// General MIDI collection (located as for playing, from gmOption) for sample names.
SongCompileOptions songCompileOptions(const std::string& gmOption);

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

// Whether the loaded song plays General MIDI samples, and whether the collection
// it loaded is the one the song was made with.
GmCollectionCheck checkGmCollection(const LoadedSong& song);

}  // namespace doziveda
