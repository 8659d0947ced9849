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
//   dz_arrange(bytes, count, name) -> the song text `doziveda arrange` writes for a
//       MIDI file, or 0 (dz_error())
//   dz_presets() -> the shipped presets as JSON: {"presets": [{"description", "name"}, ...]}
//   dz_decompile(image, bytes, name) -> the song text `doziveda decompile NAME -o
//       STEM.toml` writes for a song image, or 0 (dz_error())
//
// Presets come from the program's preset folder, embedded in the module as
// /presets. A text has no folder of its own here, so the files it names (MIDI,
// audio, SoundFonts) are not found, and the compile fails saying which.
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "authoring/midi_arrangement.h"
#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "authoring/song_decompiler.h"
#include "song/song_error.h"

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

std::string arrangedText;
std::string presetList;
std::string decompiledText;

// The last part of a path: a dropped file's name.
std::string baseName(const char* name) {
    std::string fileName = name;
    if (const size_t slash = fileName.find_last_of('/'); slash != std::string::npos) fileName.erase(0, slash + 1);
    return fileName;
}

// Puts a MIDI file in the song folder, where a text that names it finds it.
std::string keepMidiFile(const char* bytes, uint32_t count, const std::string& fileName) {
    const std::string path = songFolder + fileName;
    std::filesystem::create_directories(songFolder);
    std::ofstream(path, std::ios::binary).write(bytes, count);
    return path;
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
        const std::string fileName = baseName(name);
        SongCompileOptions options;
        options.presetDirs = {presetFolder};
        const std::string path = songFolder + fileName;
        const std::vector<uint8_t> bytes(text, text + textBytes);
        if (looksLikeMidiFile(bytes)) {
            // The arranged text imports the MIDI file from beside it: put it there.
            keepMidiFile(text, textBytes, fileName);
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

// The song text `doziveda arrange NAME -o TEXT` writes for a MIDI file with the text
// beside it (it imports the file by its name), NUL-terminated and valid until the
// next call. The file stays in the song folder, so the text compiles here as long
// as this module lives.
const char* dz_arrange(const char* bytes, uint32_t count, const char* name) {
    using namespace doziveda;
    lastError.clear();
    arrangedText.clear();
    try {
        const std::vector<uint8_t> data(bytes, bytes + count);
        const std::string fileName = baseName(name);
        if (!looksLikeMidiFile(data)) {
            lastError = fileName + ": not a Standard MIDI File";
            return nullptr;
        }
        const MidiFile file = readMidiFile(data);
        keepMidiFile(bytes, count, fileName);
        const std::string title = fileName.substr(0, fileName.find_last_of('.'));
        arrangedText = arrangeMidiFile(file, fileName, title).text;
        return arrangedText.c_str();
    } catch (const MidiFileError& e) {
        lastError = std::string(name) + ": " + e.what();
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& e) {
        lastError = e.what();
    }
    return nullptr;
}

// The song text `doziveda decompile NAME -o STEM.toml` writes for a song image
// named name (STEM: its name without the last extension), NUL-terminated and valid
// until the next call. Its sample record files go to the song folder, beside the
// text as the program writes them, so the text compiles here as long as this
// module lives.
const char* dz_decompile(const uint8_t* image, uint32_t count, const char* name) {
    using namespace doziveda;
    lastError.clear();
    decompiledText.clear();
    const std::string fileName = baseName(name);
    try {
        SongDecompileOptions options;
        options.source = fileName;
        options.sampleStem = std::filesystem::path(fileName).stem().string();
        const DecompiledSong song = decompileSong(std::span<const uint8_t>(image, count), options);
        std::filesystem::create_directories(songFolder);
        for (const DecompiledSong::File& sample : song.samples) {
            std::ofstream(songFolder + sample.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(sample.bytes.data()), static_cast<std::streamsize>(sample.bytes.size()));
        }
        decompiledText = song.text;
        return decompiledText.c_str();
    } catch (const SongError& e) {
        lastError = fileName + ": " + e.what();  // as the program words it
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& e) {
        lastError = e.what();
    }
    return nullptr;
}

// The presets that ship with the program (the preset folder's NAME.toml files, by
// name), each with its `description`, as JSON: {"presets": [{"description",
// "name"}, ...]}; a file that does not parse is listed with an empty description.
const char* dz_presets() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(presetFolder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".toml" && it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.stem() < b.stem(); });
    toml::array list;
    for (const fs::path& file : files) {
        std::string description;
        try {
            description = toml::parse_file(file.string())["description"].value_or(std::string());
        } catch (const std::exception&) {
            description.clear();
        }
        list.push_back(toml::table{{"name", file.stem().string()}, {"description", description}});
    }
    std::ostringstream json;
    json << toml::json_formatter(toml::table{{"presets", std::move(list)}});
    presetList = json.str();
    return presetList.c_str();
}

}  // extern "C"
