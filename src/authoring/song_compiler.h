// The song compiler: a song text (TOML, described in docs/song-format.md) with the
// MIDI, audio and preset files it names, to a song image.
//
// The text is read into a SongWriter that starts from the engine's construction
// defaults, so a song writes only what differs. Channels and patches may use
// presets (PresetLibrary); notes and controller moves come from lists in the text,
// step sequences, sweeps and Standard MIDI Files; samples from audio files
// (encoded as GSM 6.10 or 16-bit PCM) or from record files copied byte for byte.
// When the events use more distinct tick gaps than an image can address, their
// timing is quantised (DeltaQuantiser) and the largest error is reported.
//
// Every failure raises SongCompileError with one line naming the file, line and key
// ("song.toml:14:1: channel.2.patches.0.oscillators.0.waveform: unknown waveform
// 'sawtooth' (known: triangle, square, ...)"). Nothing is written by the compiler;
// the caller gets the image in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/song_text_reader.h"

namespace doziveda {

// The bounds of [song] bpm (beats per minute) and beats_per_bar. Beyond them a
// tempo is a slip: 1e9 beats per minute would put every event on frame 0.
constexpr double kLowestBpm = 1.0;
constexpr double kHighestBpm = 1000.0;
constexpr int kMaxBeatsPerBar = 64;

struct SongCompileOptions {
    // Folders searched for preset files after the song's own folder and its
    // presets/ subfolder.
    std::vector<std::string> presetDirs;
    // The SoundFont that gmSample names refer to when the song names none (usually
    // the General MIDI collection the program plays with); empty for none.
    std::string soundFont;
};

struct SongCompileReport {
    double samplesPerTick = 0.0;
    uint32_t events = 0;
    uint32_t notes = 0;        // note-ons
    uint32_t controllers = 0;  // controller events
    uint32_t deltaEntries = 0;
    uint32_t channels = 0;  // enabled channels
    uint32_t samples = 0;
    double seconds = 0.0;  // time of the last event
    // Timing quantisation: 0 when every event kept its tick.
    double largestTimingErrorMs = 0.0;
    uint32_t largestTimingErrorTicks = 0;
    uint32_t movedEvents = 0;
    // The SoundFont whose size and checksum the image records (song_metadata.h):
    // the one the song's gmSample names were found in, when it plays them; empty
    // otherwise.
    std::string gmCollection;
    // Things worth knowing that do not stop the compile: MIDI messages left out,
    // channels with notes that are not enabled, ...
    std::vector<std::string> notices;
    // The song's metre, for positions given in bars: bpm is 0 when the text gives
    // its tempo otherwise (ticks_per_second, samples_per_tick) or not at all.
    double bpm = 0.0;
    int beatsPerBar = 4;
    // Every file the song was made from: the song text itself (for compileSongFile),
    // then the presets, samples, MIDI files and SoundFont it names, as found.
    std::vector<std::string> inputFiles;
};

struct CompiledSong {
    std::vector<uint8_t> image;
    SongCompileReport report;
};

// Compiles the file at path; files it names are found relative to it.
CompiledSong compileSongFile(const std::string& path, const SongCompileOptions& options = {});

// Compiles text; path names it in messages and is the base of relative file names
// (it need not exist).
CompiledSong compileSongText(std::string_view text, const std::string& path, const SongCompileOptions& options = {});

}  // namespace doziveda
