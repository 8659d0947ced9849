/*
 * Turns a SONG argument into a loaded, playable song. readSongInput picks the built-in image,
 * compiles a song text or Standard MIDI File through compileSongSource, or reads a raw image file.
 * loadSong then finds the General MIDI collection, loads the image into the player together with
 * the codec and collection, and prints notices and warnings to stderr. songCompileOptions gathers
 * the preset folders and SoundFont the compiler searches, and library errors are rethrown as
 * CommandError.
 */
#include "app/song_source.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/builtin_song.h"
#include "song/song_error.h"

namespace doziveda {

namespace {

// Larger than any image the format can describe usefully; refuses to read
// arbitrary huge files into memory.
constexpr std::streamoff kMaxImageBytes = std::streamoff(512) << 20;

}  // namespace

bool isSongText(const std::string& path) {
    // The size test keeps a bare ".toml" from counting: "a.toml" (6 characters) is a song text,
    // but ".toml" is not.
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

SongCompileOptions songCompileOptions(const std::string& gmOption) {
    SongCompileOptions options;
    if (const char* env = std::getenv("DOZIVEDA_PRESETS")) {
        std::string list = env;
        // Splits on ':' and skips empty pieces. For "a::b" it pushes "a", skips the empty piece
        // between the colons, pushes "b", and stops once begin passes the end.
        for (size_t begin = 0; begin <= list.size();) {
            size_t end = list.find(':', begin);
            if (end == std::string::npos) end = list.size();
            if (end > begin) options.presetDirs.push_back(list.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    std::error_code error;
    // Preset folders are appended in this order: those from the environment, presets beside the
    // executable, ../share/doziveda/presets relative to it, and the build's folder when defined.
    // If the executable's path cannot be read, the two relative folders are skipped.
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
        // The path is added only when the message does not already begin with it, so it is never
        // named twice.
        throw CommandError(what.compare(0, path.size(), path) == 0 ? what : path + ": " + what);
    }
}

CompiledSong compileSongSource(const std::string& path, const SongCompileOptions& options,
                               std::shared_ptr<const MidiArrangement>* arrangement) {
    try {
        // A .toml path is compiled as text even if its bytes start like a MIDI file; only other
        // paths are sniffed.
        if (!isSongText(path) && looksLikeMidiFile(path)) {
            // The arranged text imports the file by its own name, from beside it.
            const std::string fileName = std::filesystem::path(path).filename().string();
            auto arranged = std::make_shared<const MidiArrangement>(arrangeMidiPath(path, fileName));
            CompiledSong song = compileSongText(arranged->text, path, options);
            // The import's notices name the file they are about; here that is the song
            // itself, which the commands name before every notice already.
            const std::string prefix = fileName + ": ";
            for (std::string& notice : song.report.notices) {
                // Only notices beginning with the file's own name lose that prefix; the rest keep
                // their text.
                if (notice.compare(0, prefix.size(), prefix) == 0) notice.erase(0, prefix.size());
            }
            // The arrangement's notices go first, ahead of those from the compile.
            song.report.notices.insert(song.report.notices.begin(), arranged->notices.begin(), arranged->notices.end());
            if (song.report.movedEvents != 0) {
                char timing[160];
                std::snprintf(timing, sizeof timing,
                              "%u events moved by at most %.3f ms to fit the image's 256 tick gaps",
                              song.report.movedEvents, song.report.largestTimingErrorMs);
                song.report.notices.push_back(timing);
            }
            // The arrangement is handed out only after the compile succeeded; on a failure the
            // caller's pointer is left as it was.
            if (arrangement != nullptr) *arrangement = std::move(arranged);
            return song;
        }
        // Song texts, and any non-MIDI path a caller passes, go to compileSongFile.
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
    // Text or MIDI input is compiled in memory with options built from gmOption; anything else is
    // read as an already compiled image.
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
    // The file is opened at its end (ate), so tellg gives the size before any byte is read, and
    // the 512 MiB cap is checked before the buffer is allocated.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw CommandError("cannot open song file '" + path + "'");
    const std::streamoff size = file.tellg();
    if (size < 0) throw CommandError("cannot read song file '" + path + "'");
    if (size > kMaxImageBytes) throw CommandError("song file '" + path + "' is larger than 512 MiB");
    file.seekg(0);
    input.image.resize(static_cast<size_t>(size));
    // An empty file yields an empty image and skips the read.
    if (size > 0 && !file.read(reinterpret_cast<char*>(input.image.data()), size)) {
        throw CommandError("cannot read song file '" + path + "'");
    }
    input.name = path;
    input.fromFile = true;
    return input;
}

std::unique_ptr<LoadedSong> loadSong(SongInput input, const std::string& gmOption) {
    // Built on the heap, so codec and gm, whose addresses go to player.load, stay where they are
    // when the pointer is returned.
    auto song = std::make_unique<LoadedSong>();
    song->input = std::move(input);
    const GmCollectionPath gm = locateGmCollection(gmOption);
    const bool readable = !gm.path.empty() && std::ifstream(gm.path, std::ios::binary).good();
    // A --gm file that cannot be opened is an error, an unopenable DOZIVEDA_GM_FILE is only a
    // warning, and other sources are not reported here.
    if (gm.source == GmCollectionPath::Source::Option && !readable) {
        throw CommandError("cannot open General MIDI collection '" + gm.path + "'");
    }
    if (gm.source == GmCollectionPath::Source::Environment && !readable) {
        std::fprintf(stderr, "warning: DOZIVEDA_GM_FILE names '%s', which cannot be opened\n", gm.path.c_str());
    }
    // A GmFile is made even when the path is empty or unreadable.
    song->gm = std::make_unique<GmFile>(gm.path);
    try {
        song->player.load(song->input.image.data(), song->input.image.size(), {&song->codec, song->gm.get()});
    } catch (const SongError& e) {
        throw CommandError(song->input.name + ": " + e.what());
    }
    // Notices and warnings are printed only for songs read from a file, never for the built-in
    // one.
    if (song->input.fromFile) {
        for (const std::string& notice : song->input.notices) {
            std::fprintf(stderr, "note: %s: %s\n", song->input.name.c_str(), notice.c_str());
        }
        for (const std::string& warning : song->player.warnings()) {
            std::fprintf(stderr, "warning: %s: %s\n", song->input.name.c_str(), warning.c_str());
        }
    }
    const GmCollectionCheck gmCheck = checkGmCollection(*song);
    const char* name = song->input.name.c_str();
    if (gmCheck.verdict == GmCollectionCheck::Verdict::NoCollection) {
        std::fprintf(stderr,
                     "warning: %s: %d oscillator(s) play General MIDI samples, but no collection file was found "
                     "(--gm or %s): they are silent\n",
                     name, gmCheck.oscillators, kGmFileEnvironment);
    } else if (gmCheck.verdict == GmCollectionCheck::Verdict::Different) {
        std::fprintf(stderr,
                     "warning: %s was made with another General MIDI collection (%s) than '%s' (%s): its General "
                     "MIDI samples will not sound as made\n",
                     name, describeGmCollectionStamp(*gmCheck.madeWith).c_str(), song->gm->path().c_str(),
                     describeGmCollectionStamp(*gmCheck.inUse).c_str());
    }
    return song;
}

std::string songDisplayName(const SongInput& input) {
    // Files are shown by their last path component; the built-in song keeps its name.
    const std::string fileName = input.fromFile ? std::filesystem::path(input.name).filename().string() : input.name;
    return songDisplayName(readSongMetadata(input.image), fileName);
}

GmCollectionCheck checkGmCollection(const LoadedSong& song) {
    std::optional<GmCollectionStamp> inUse;
    const GmCollection& collection = song.player.gmCollection();
    // A collection that did not load has no stamp, so inUse stays empty for the check.
    if (collection.loaded) inUse = stampGmCollection(collection.bytes, song.gm->fileBytes());
    return checkGmCollection(*song.player.synth(), song.input.image, inUse);
}

}  // namespace doziveda
