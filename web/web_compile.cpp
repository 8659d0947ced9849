// The toolchain module's C entry points: a song text, or a Standard MIDI File
// arranged as `doziveda arrange` does, compiled to a song image as `doziveda
// compile` does, for the page (a file dropped on it).
//
//   dz_compile(text, bytes, name) -> the image, or 0 (dz_error())
//   dz_compiled_bytes() -> its length
//   dz_compiled_bpm(), dz_compiled_beats_per_bar() -> its metre, for positions in
//       bars (bpm 0 when the text gives none; a MIDI file's first tempo and time
//       signature)
//   dz_compiled_moved_events() -> events the tick gap table moved off their tick
//   dz_compiled_samples_per_tick() -> its tick grid
//
// Presets come from the program's preset folder, embedded in the module as
// /presets. A text has no folder of its own here, so the files it names (MIDI,
// audio, SoundFonts) are not found, and the compile fails saying which.
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <filesystem>
#include <fstream>

#include "authoring/midi_arrangement.h"
#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"

namespace {

std::string lastError;
std::vector<uint8_t> compiledImage;
double compiledBpm = 0.0;
int32_t compiledBeatsPerBar = 4;
uint32_t compiledMoved = 0;  // events the tick gap table could not keep on their tick
double compiledSamplesPerTick = 0.0;

// Where the module's file system holds the presets (embedded) and a dropped file.
// Variables, so that a native build of these entry points (the fuzz harness) can
// put both in a folder of its own.
std::string presetFolder = "/presets";
std::string songFolder = "/song/";

// The image and metre of the last compile, for the calls that read them.
void keepCompiled(doziveda::CompiledSong song) {
    compiledImage = std::move(song.image);
    compiledBpm = song.report.bpm;
    compiledBeatsPerBar = song.report.beatsPerBar;
    compiledMoved = song.report.movedEvents;
    compiledSamplesPerTick = song.report.samplesPerTick;
}

}  // namespace

extern "C" {

const char* dz_error() {
    return lastError.c_str();
}

// Compiles textBytes of UTF-8 text named name (a file name, for messages). The
// image stays valid until the next call.
const uint8_t* dz_compile(const char* text, uint32_t textBytes, const char* name) {
    using namespace doziveda;
    lastError.clear();
    compiledImage.clear();
    compiledBpm = 0.0;
    compiledBeatsPerBar = 4;
    compiledMoved = 0;
    compiledSamplesPerTick = 0.0;
    try {
        std::string fileName = name;
        if (const size_t slash = fileName.find_last_of('/'); slash != std::string::npos) fileName.erase(0, slash + 1);
        SongCompileOptions options;
        options.presetDirs = {presetFolder};
        const std::string path = songFolder + fileName;
        const std::vector<uint8_t> bytes(text, text + textBytes);
        if (looksLikeMidiFile(bytes)) {
            // The arranged text imports the MIDI file from beside it: put it there.
            std::filesystem::create_directories(songFolder);
            std::ofstream(path, std::ios::binary).write(text, textBytes);
            const std::string title = fileName.substr(0, fileName.find_last_of('.'));
            const MidiArrangement arranged = arrangeMidiFile(readMidiFile(bytes), fileName, title);
            keepCompiled(compileSongText(arranged.text, path, options));
        } else {
            keepCompiled(compileSongText(std::string_view(text, textBytes), path, options));
        }
        return compiledImage.data();
    } catch (const MidiFileError& e) {
        lastError = std::string(name) + ": " + e.what();  // as the program words it: the file first
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& e) {
        lastError = e.what();
    }
    return nullptr;
}

uint32_t dz_compiled_bytes() {
    return static_cast<uint32_t>(compiledImage.size());
}

double dz_compiled_bpm() {
    return compiledBpm;
}

int32_t dz_compiled_beats_per_bar() {
    return compiledBeatsPerBar;
}

// Events of the last compile that the image's table of tick gaps (256 entries)
// could not keep on their own tick: 0 when the image holds every event where the
// text puts it.
uint32_t dz_compiled_moved_events() {
    return compiledMoved;
}

// The tick grid of the last compile: frames per tick.
double dz_compiled_samples_per_tick() {
    return compiledSamplesPerTick;
}

}  // extern "C"
