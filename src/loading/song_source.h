// Where a command's song comes from: a song image file, a song text or Standard
// MIDI File compiled in memory, or the built-in song when no file is named. This
// is the song toolchain's side of reading songs; loading the image to play is
// LoadedSong's (loading/loaded_song.h), which the player of exported pieces uses
// without the toolchain.
#pragma once

#include <memory>
#include <string>

#include "authoring/midi_arrangement.h"
#include "authoring/song_compiler.h"
#include "loading/loaded_song.h"

namespace doziveda {

// Reads SONG (a path, or empty for the built-in song). A path ending in ".toml" is
// a song text, and a file that starts like a Standard MIDI File ("MThd") is
// arranged (arrangeMidiFile); both are compiled in memory. gmOption (the --gm
// value, if any) names the SoundFont their sample names refer to when they name none.
SongInput readSongInput(const std::string& path, const std::string& gmOption = {});

// A song text or Standard MIDI File at path, compiled; arrangement (when not null)
// receives the arrangement of a MIDI file. Failures, and a song image given to be
// compiled, raise CommandError.
CompiledSong compileSongSource(const std::string& path, const SongCompileOptions& options,
                               std::shared_ptr<const MidiArrangement>* arrangement = nullptr);

// The arrangement of the Standard MIDI File at path. midiPathInText is the file's
// name as the song text writes it. Failures, and a file that is no MIDI file, raise
// CommandError.
MidiArrangement arrangeMidiPath(const std::string& path, const std::string& midiPathInText);

// True for a path the commands treat as a song text.
bool isSongText(const std::string& path);

// What a SONG path names, checked before it is read, so that a path that names no
// song has a message of its own rather than a reader's complaint about its bytes:
// a missing file, a directory, an empty file, or a name ending in .mid (.midi, .kar,
// .smf) whose bytes start neither like a Standard MIDI File nor like a song image
// raise CommandError.
enum class SongFileKind { Text, Midi, Image };
SongFileKind songFileKind(const std::string& path);

// How the program compiles song texts: presets from DOZIVEDA_PRESETS (folders
// separated by ':'), beside the program, and the project's own preset folder; the
// General MIDI collection (located as for playing, from gmOption) for sample names.
SongCompileOptions songCompileOptions(const std::string& gmOption);

}  // namespace doziveda
