// The song decompiler: any song image the loader accepts, back to a song text that
// compiles to an image which renders the same bytes.
//
// Parameters are written where they differ from the engine's construction
// defaults, by name, grouped by channel, part and bus; floats in the shortest
// decimal that reads back to the same bits (a NaN, or a value no decimal carries
// exactly, as its bit pattern "0x7fc00000"). Events come back in ticks, list by
// list as the image stores them: a channel's note-ons and note-offs as `notes`
// ([tick, length, note, velocity]) when pairing them reproduces both lists exactly,
// otherwise as `note_on` and `note_off`; controllers as one `controllers` list.
// Sample records become record files (sample_record_file.h) beside the text, and
// with a MIDI file named, the notes and controller moves go into it instead.
//
// Note numbers, velocities and controller values are written with their low 7 bits,
// which is all the dispatcher reads of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace doziveda {

struct SongDecompileOptions {
    std::string source;      // what the image is, for the text's first comment
    std::string sampleStem;  // record files are named <sampleStem>-sample-NN.wav
    std::string midiFile;    // not empty: events go to a MIDI file, named so in the text
};

struct DecompiledSong {
    struct File {
        std::string name;  // relative to the text's folder
        std::vector<uint8_t> bytes;
    };

    std::string text;
    std::vector<File> samples;  // the record files
    std::vector<uint8_t> midi;  // the MIDI file, when one was asked for
    std::vector<std::string> notices;
    uint32_t events = 0;
};

// Throws SongError for an image the loader refuses or whose timing a song text
// cannot express.
DecompiledSong decompileSong(std::span<const uint8_t> image, const SongDecompileOptions& options);

// The shortest decimal TOML float that reads back to exactly this float (through a
// double, as the compiler reads it), "inf" or "-inf"; a quoted bit pattern
// ("\"0x7fc00001\"") for a NaN or when no decimal reads back exactly.
std::string floatText(float value);
// The same for a double; never a bit pattern (finite doubles always have one).
std::string doubleText(double value);

}  // namespace doziveda
