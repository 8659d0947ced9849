// MidiArrangement: a Standard MIDI File laid out as a song text for the synth's 16
// channels, with instruments from the General-MIDI-style presets that ship with the
// program. The song text imports the file itself through one [[midi]] table whose
// routes carry the arrangement, so the text is both what `arrange` writes for
// editing and what `play`, `render`, `info` and `compile` compile for a MIDI file.
//
// The arrangement:
// - A part is the notes of one MIDI channel under one program (the latest program
//   change before each note, 0 before any). A program change mid-song therefore
//   moves the notes after it to another part, and so to another synth channel: the
//   synth chooses a note's patch only by its octave, fixed when the song loads,
//   and has no message that switches it.
// - MIDI channel 10 is a drum kit, split by note number into kick, snare, hat, tom
//   and cymbal parts (kDrumPieces).
// - Each melodic part plays the preset of its program's family (kProgramFamilies).
// - With more parts than the synth's 16 channels, the least used parts are merged
//   into others (same MIDI channel, else same family or drum kit, else the next least
//   used), and a notice names each merge.
// - Every route asks for General MIDI controller meanings (volume, expression,
//   pan, sustain).
// - The song's title is the file's own name (its first track's name: the sequence
//   name of a format 1 file, the track name of a format 0 one), and its bars are
//   those of the file's first tempo and time signature: a beat of the signature's
//   note value, as many to the bar as its numerator. The song keeps the default
//   960 ticks a second, so that bars change nothing that sounds; a later tempo or
//   time signature gets a notice, since bars then drift from the music's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/midi_file.h"

namespace doziveda {

// One group of 8 General MIDI programs and the preset that plays it.
struct ProgramFamily {
    const char* name;    // "Piano", "Chromatic percussion", ...
    const char* preset;  // preset file name without .toml
};
// Family k holds programs 8k to 8k + 7 (0-based).
extern const ProgramFamily kProgramFamilies[16];

// The General MIDI name of program 0 to 127 (0-based).
const char* gmProgramName(int program);

// Notes of the drum kit that one route sends to a piece, and the note they play
// as there (see MidiRoute).
struct DrumNotes {
    std::vector<std::pair<uint8_t, uint8_t>> notes;
    int playAs = -1;
    int transpose = 0;
};
// One piece of the drum kit of MIDI channel 10 and the notes it takes.
struct DrumPiece {
    const char* name;  // also its preset
    std::vector<DrumNotes> groups;
};
// kick, snare, hat, tom, cymbal: every note 0 to 127 belongs to exactly one.
const std::vector<DrumPiece>& drumPieces();

struct ArrangedPart {
    int midiChannel = 0;  // 0 to 15
    int program = -1;     // 0 to 127 for a melodic part, -1 for a drum piece
    int drumPiece = -1;   // index in drumPieces(), or -1
    uint32_t notes = 0;
    int peakNotes = 0;      // most notes held at once
    int synthChannel = -1;  // where it plays
    bool merged = false;    // shares its synth channel with a larger part
    std::string name;       // "Acoustic Grand Piano", "Drums: kick"
    std::string preset;     // of the synth channel it plays on
};

struct MidiArrangement {
    std::vector<ArrangedPart> parts;   // every part with notes, by MIDI channel and program
    std::vector<std::string> notices;  // merges and what a listener should know
    int channels = 0;                  // synth channels used
    // The metre bars count in: beats a minute (0 when the file gives none bars can
    // use) and beats to the bar, as the text's bpm and beats_per_bar say.
    double bpm = 0.0;
    int beatsPerBar = 4;
    std::string text;  // the song text
};

// True when bytes start like a Standard MIDI File ("MThd").
bool looksLikeMidiFile(const std::vector<uint8_t>& bytes);
// The same for the file at path (false when it cannot be read).
bool looksLikeMidiFile(const std::string& path);

// Arranges file. midiPath is the file's name as the song text writes it (relative
// to the text); fallbackTitle is the song's title when the file names none (its
// file name, say). A file with no notes raises MidiFileError.
MidiArrangement arrangeMidiFile(const MidiFile& file, const std::string& midiPath, const std::string& fallbackTitle);

}  // namespace doziveda
