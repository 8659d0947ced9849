/*
 * Turns a path into a SongInput. An empty path yields the built-in image. A song text or Standard
 * MIDI File is compiled in memory, with a MIDI file first arranged into song text. Anything else
 * is read whole as an image of at most 512 MiB. songFileKind chooses among these from the .toml
 * suffix, the MIDI header test and, for MIDI-like extensions, the image directory test. Every
 * failure surfaces as a CommandError.
 */
#include "loading/song_source.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "loading/builtin_song.h"
#include "song/stream_table.h"

namespace doziveda {

namespace {

// Larger than any image the format can describe usefully; refuses to read
// arbitrary huge files into memory.
constexpr std::streamoff kMaxImageBytes = std::streamoff(512) << 20;

CommandError notMidiFile(const std::string& path) {
    return CommandError(path + ": not a Standard MIDI File (it does not start with MThd)");
}

// True when the file starts with a song image's stream directory whose streams fit
// in the file (an image has no magic number; text gives lengths far beyond its size).
bool looksLikeSongImage(const std::string& path) {
    // The file is opened at its end so tellg gives its size. A file shorter than the directory
    // cannot be an image.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < std::streamoff(StreamTable::kDirectoryBytes)) return false;
    in.seekg(0);
    uint8_t directory[StreamTable::kDirectoryBytes];
    if (!in.read(reinterpret_cast<char*>(directory), sizeof directory)) return false;
    uint64_t end = StreamTable::kDirectoryBytes;
    // Reads the directory as little-endian 32-bit stream lengths, summed in 64 bits. For example,
    // lengths 100 and 200 require a file of at least kDirectoryBytes + 300 bytes.
    for (uint32_t k = 0; k < StreamTable::kDirectoryBytes; k += 4) {
        end += uint64_t(directory[k]) | uint64_t(directory[k + 1]) << 8 | uint64_t(directory[k + 2]) << 16 |
               uint64_t(directory[k + 3]) << 24;
    }
    return end <= static_cast<uint64_t>(size);
}

}  // namespace

bool isSongText(const std::string& path) {
    // Only the exact lower-case suffix counts, and the name must be longer than it. So 'a.toml' is
    // text, while '.toml' and 'A.TOML' are not.
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

SongFileKind songFileKind(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // status follows symlinks, and any error it reports ends the command with the system's
    // message.
    const fs::file_status status = fs::status(path, error);
    if (error) throw CommandError("cannot open song file '" + path + "': " + error.message());
    if (fs::is_directory(status)) throw CommandError("'" + path + "' is a directory, not a song file");
    // A FIFO (a shell's <(...)) has no size to check; it is read as it comes.
    if (fs::is_regular_file(status) && fs::file_size(path, error) == 0 && !error) {
        throw CommandError("song file '" + path + "' is empty");
    }
    if (isSongText(path)) return SongFileKind::Text;
    // The header test comes before any extension check, so a MIDI file under any name is compiled
    // as MIDI.
    if (looksLikeMidiFile(path)) return SongFileKind::Midi;
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool midiName = extension == ".mid" || extension == ".midi" || extension == ".kar" || extension == ".smf";
    // A file named like MIDI but lacking the header is refused unless its start reads as an image
    // directory. A renamed image therefore still loads, while a broken MIDI file gets a clear
    // error.
    if (midiName && !looksLikeSongImage(path)) throw notMidiFile(path);
    return SongFileKind::Image;
}

SongCompileOptions songCompileOptions(const std::string& gmOption) {
    SongCompileOptions options;
    if (const char* env = std::getenv("DOZIVEDA_PRESETS")) {
        std::string list = env;
        // Splits the colon-separated list and skips empty entries. For example, 'a::b:' gives a
        // and b. The <= lets an entry after the last colon be taken.
        for (size_t begin = 0; begin <= list.size();) {
            size_t end = list.find(':', begin);
            if (end == std::string::npos) end = list.size();
            if (end > begin) options.presetDirs.push_back(list.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    std::error_code error;
    // Where this link cannot be read, the two directories relative to the executable are skipped.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Directories are appended in this order: environment entries, beside the program, the
        // share directory, then the build-time one.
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
    if (songFileKind(path) != SongFileKind::Midi) throw notMidiFile(path);
    try {
        const MidiFile file = readMidiFile(path);
        return arrangeMidiFile(file, midiPathInText, std::filesystem::path(path).stem().string());
    } catch (const MidiFileError& e) {
        const std::string what = e.what();
        // The path is prefixed unless the message already starts with it, so it is named only
        // once.
        throw CommandError(what.compare(0, path.size(), path) == 0 ? what : path + ": " + what);
    }
}

CompiledSong compileSongSource(const std::string& path, const SongCompileOptions& options,
                               std::shared_ptr<const MidiArrangement>* arrangement) {
    const SongFileKind kind = songFileKind(path);
    // Only a file that really reads as an image is refused here. Other files that are neither text
    // nor MIDI go on to compileSongFile, which reports its own error.
    if (kind == SongFileKind::Image && looksLikeSongImage(path)) {
        throw CommandError(path + ": a song image already; compile takes a song text (.toml) or a Standard MIDI File");
    }
    try {
        if (kind == SongFileKind::Midi) {
            // The arranged text imports the file by its own name, from beside it.
            const std::string fileName = std::filesystem::path(path).filename().string();
            auto arranged = std::make_shared<const MidiArrangement>(arrangeMidiPath(path, fileName));
            CompiledSong song = compileSongText(arranged->text, path, options);
            // The import's notices name the file they are about; here that is the song
            // itself, which the commands name before every notice already.
            const std::string prefix = fileName + ": ";
            // Example: for tune.mid, a notice beginning 'tune.mid: ' loses those ten characters.
            for (std::string& notice : song.report.notices) {
                if (notice.compare(0, prefix.size(), prefix) == 0) notice.erase(0, prefix.size());
            }
            // The arrangement's notices come first, then the compile's, then the timing summary.
            song.report.notices.insert(song.report.notices.begin(), arranged->notices.begin(), arranged->notices.end());
            if (song.report.movedEvents != 0) {
                char timing[160];
                std::snprintf(timing, sizeof timing,
                              "%u events moved by at most %.3f ms to fit the image's 256 tick gaps",
                              song.report.movedEvents, song.report.largestTimingErrorMs);
                song.report.notices.push_back(timing);
            }
            // arrangement is optional; a caller passing null receives only the compiled song.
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
    // An empty path means the built-in song, which keeps fromFile false.
    if (path.empty()) {
        input.image = builtinSongImage();
        input.name = "built-in song";
        return input;
    }
    if (songFileKind(path) != SongFileKind::Image) {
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
    // The file is opened at its end so tellg gives the size before the whole file is read in one
    // call.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw CommandError("cannot open song file '" + path + "'");
    const std::streamoff size = file.tellg();
    if (size < 0) throw CommandError("cannot read song file '" + path + "'");
    if (size > kMaxImageBytes) throw CommandError("song file '" + path + "' is larger than 512 MiB");
    file.seekg(0);
    input.image.resize(static_cast<size_t>(size));
    // A size of 0 skips the read and leaves an empty image.
    if (size > 0 && !file.read(reinterpret_cast<char*>(input.image.data()), size)) {
        throw CommandError("cannot read song file '" + path + "'");
    }
    input.name = path;
    input.fromFile = true;
    return input;
}

}  // namespace doziveda
