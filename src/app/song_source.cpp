#include "app/song_source.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/builtin_song.h"

namespace doziveda {

namespace {

// Larger than any image the format can describe usefully; refuses to read
// arbitrary huge files into memory.
constexpr std::streamoff kMaxImageBytes = std::streamoff(512) << 20;

}  // namespace

bool isSongText(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

SongCompileOptions songCompileOptions(const std::string& gmOption) {
    SongCompileOptions options;
    if (const char* env = std::getenv("DOZIVEDA_PRESETS")) {
        std::string list = env;
        for (size_t begin = 0; begin <= list.size();) {
            size_t end = list.find(':', begin);
            if (end == std::string::npos) end = list.size();
            if (end > begin) options.presetDirs.push_back(list.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        options.presetDirs.push_back((program.parent_path() / "presets").string());
        options.presetDirs.push_back((program.parent_path() / "../share/doziveda/presets").lexically_normal().string());
    }
#ifdef DOZIVEDA_PRESET_DIR
    options.presetDirs.push_back(DOZIVEDA_PRESET_DIR);
#endif
    options.soundFont = findGmCollectionPath(gmOption);
    return options;
}

MidiArrangement arrangeMidiPath(const std::string& path, const std::string& midiPathInText) {
    try {
        const MidiFile file = readMidiFile(path);
        return arrangeMidiFile(file, midiPathInText, std::filesystem::path(path).stem().string());
    } catch (const MidiFileError& e) {
        const std::string what = e.what();
        throw CommandError(what.compare(0, path.size(), path) == 0 ? what : path + ": " + what);
    }
}

CompiledSong compileSongSource(const std::string& path, const SongCompileOptions& options,
                               std::shared_ptr<const MidiArrangement>* arrangement) {
    try {
        if (!isSongText(path) && looksLikeMidiFile(path)) {
            // The arranged text imports the file by its own name, from beside it.
            auto arranged = std::make_shared<const MidiArrangement>(
                arrangeMidiPath(path, std::filesystem::path(path).filename().string()));
            CompiledSong song = compileSongText(arranged->text, path, options);
            song.report.notices.insert(song.report.notices.begin(), arranged->notices.begin(), arranged->notices.end());
            if (song.report.movedEvents != 0) {
                char timing[160];
                std::snprintf(timing, sizeof timing,
                              "%u events moved by at most %.3f ms to fit the image's 256 tick gaps",
                              song.report.movedEvents, song.report.largestTimingErrorMs);
                song.report.notices.push_back(timing);
            }
            if (arrangement != nullptr) *arrangement = std::move(arranged);
            return song;
        }
        return compileSongFile(path, options);
    } catch (const SongCompileError& e) {
        throw CommandError(e.what());
    }
}

SongInput readSongInput(const std::string& path, const std::string& gmOption) {
    SongInput input;
    if (path.empty()) {
        input.image = builtinSongImage();
        input.name = "built-in song";
        return input;
    }
    if (isSongText(path) || looksLikeMidiFile(path)) {
        CompiledSong song = compileSongSource(path, songCompileOptions(gmOption), &input.arrangement);
        input.image = std::move(song.image);
        // An arrangement's notices say what became of the MIDI file; a song text's
        // own are for `compile`.
        if (input.arrangement) input.notices = std::move(song.report.notices);
        input.bpm = song.report.bpm;
        input.beatsPerBar = song.report.beatsPerBar;
        input.inputFiles = std::move(song.report.inputFiles);
        input.name = path;
        input.fromFile = true;
        return input;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw CommandError("cannot open song file '" + path + "'");
    const std::streamoff size = file.tellg();
    if (size < 0) throw CommandError("cannot read song file '" + path + "'");
    if (size > kMaxImageBytes) throw CommandError("song file '" + path + "' is larger than 512 MiB");
    file.seekg(0);
    input.image.resize(static_cast<size_t>(size));
    if (size > 0 && !file.read(reinterpret_cast<char*>(input.image.data()), size)) {
        throw CommandError("cannot read song file '" + path + "'");
    }
    input.name = path;
    input.fromFile = true;
    return input;
}

}  // namespace doziveda
