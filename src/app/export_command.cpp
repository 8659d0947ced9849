// `doziveda export [SONG] -o PIECE [--gm PATH] [--strict] [--editor]`: writes a copy
// of the player program (doziveda-player, built and installed with doziveda) that
// carries SONG (see SongProgram) and plays it as `doziveda` with no command plays
// the built-in song; for PIECE.html a web page instead (app/html_export.h), which
// with --editor carries the song text and the editor too. The song is loaded
// first, so a song the player would refuse is refused here.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "app/cli.h"
#include "app/html_export.h"
#include "app/output_files.h"
#include "app/play_status.h"
#include "app/song_program.h"
#include "authoring/song_metadata.h"
#include "engine/synth.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

struct ExportOptions {
    std::string song;
    std::string output;
    std::string gm;
    bool strict = false;
    bool editor = false;
};

// True when an oscillator of an enabled channel plays samples of the General MIDI
// collection, which comes from the machine the song plays on.
bool playsGmSamples(const Synth& synth) {
    for (const Channel& channel : synth.channels) {
        if (channel.enabled == 0) continue;
        for (const Patch& patch : channel.patches) {
            for (const Oscillator& oscillator : patch.oscillators) {
                if (oscillator.waveform == kWaveGmSample) return true;
            }
        }
    }
    return false;
}

#ifndef DOZIVEDA_PLAYER_NAME
#define DOZIVEDA_PLAYER_NAME "doziveda-player"
#endif
#ifndef DOZIVEDA_PLAYER_FROM_BIN
#define DOZIVEDA_PLAYER_FROM_BIN "../libexec/doziveda"
#endif

// The player program pieces are copied from: beside this program (the build
// folder), else where the installed layout puts it, relative to the installed
// program's folder (DOZIVEDA_PLAYER_FROM_BIN, from the build's install directories).
std::string piecePlayerPath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw CommandError("cannot tell where the program is, to find " DOZIVEDA_PLAYER_NAME);
    const std::filesystem::path folder = program.parent_path();
    const std::filesystem::path candidates[] = {
        folder / DOZIVEDA_PLAYER_NAME,
        (folder / DOZIVEDA_PLAYER_FROM_BIN / DOZIVEDA_PLAYER_NAME).lexically_normal(),
    };
    for (const std::filesystem::path& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    throw CommandError("cannot find the player that pieces are made of: neither '" + candidates[0].string() +
                       "' nor '" + candidates[1].string() +
                       "' exists (the build makes " DOZIVEDA_PLAYER_NAME " beside doziveda)");
}

// An output named *.html is a web page; anything else a program.
bool isHtmlOutput(const std::string& output) {
    std::string extension = std::filesystem::path(output).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".html" || extension == ".htm";
}

// The text an export with the editor carries: SONG itself, which must be a song
// text (an image or a MIDI file has no text of its own to edit).
CarriedText carriedText(const ExportOptions& options) {
    if (!isHtmlOutput(options.output)) throw CommandError("--editor is for a web page: name the output PIECE.html");
    if (options.song.empty() || songFileKind(options.song) != SongFileKind::Text) {
        throw CommandError("--editor needs a song text (.toml): the page's editor edits the text it carries, and " +
                           (options.song.empty() ? std::string("the built-in song") : options.song) + " is none");
    }
    std::ifstream file(options.song, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) throw CommandError("cannot read '" + options.song + "'");
    return {std::filesystem::path(options.song).stem().string(), std::move(text)};
}

// True when a line of the text sets a `file` or `record` key: a sample, record or
// MIDI file beside the text, which a page cannot read.
bool namesFiles(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const size_t key = text.find_first_not_of(" \t", start);
        for (std::string_view name : {std::string_view("file"), std::string_view("record")}) {
            if (key >= end || text.compare(key, name.size(), name) != 0) continue;
            const size_t at = text.find_first_not_of(" \t", key + name.size());
            if (at < end && text[at] == '=') return true;
        }
        start = end + 1;
    }
    return false;
}

int runExport(const ExportOptions& options) {
    std::optional<CarriedText> text;
    if (options.editor) text = carriedText(options);
    std::unique_ptr<LoadedSong> song = loadSong(readSongInput(options.song, options.gm), options.gm);
    if (playsGmSamples(*song->player.synth())) {
        if (options.strict) {
            throw CommandError(song->input.name +
                               " plays samples from the General MIDI collection, which differs between machines "
                               "(refused with --strict)");
        }
        std::fprintf(stderr,
                     "warning: the song plays samples from the General MIDI collection, and may sound different on a "
                     "machine with another collection\n");
    }

    SongProgram piece;
    // The song's own name ("TITLE by AUTHOR", or the title), else its file name
    // without the extension.
    const std::string stem =
        options.song.empty() ? song->input.name : std::filesystem::path(options.song).stem().string();
    piece.title = songDisplayName(readSongMetadata(song->input.image), stem);
    piece.image = std::move(song->input.image);
    if (isHtmlOutput(options.output)) {
        if (text && namesFiles(text->text)) {
            std::fprintf(stderr,
                         "warning: the text names sample, record or MIDI files, which the page cannot read: it plays the "
                         "song as exported, but its edits do not compile there\n");
        }
        const size_t size = writeHtmlExport(piece.image, piece.title, options.output, text);
        std::printf("%s: \"%s\", a page that plays by itself from the file system%s (%zu bytes)\n",
                    options.output.c_str(), piece.title.c_str(), text ? ", with the song text's editor" : "",
                    size);
        return 0;
    }
    const std::vector<uint8_t> bytes = makeSongProgram(piecePlayerPath(), piece);
    OutputFiles files;
    files.add(options.output, bytes, OutputFiles::Mode::Executable);
    files.commit();
    std::printf("%s: \"%s\", %zu bytes (%zu of them the song)\n", options.output.c_str(), piece.title.c_str(),
                bytes.size(), piece.image.size());
    return 0;
}

}  // namespace

void addExportCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command =
        app.add_subcommand("export",
                           "Write a program of its own (or, for PIECE.html, a web page) that plays SONG as doziveda "
                           "plays the built-in song");
    command->add_option("song", options->song,
                        "Song image, song text or Standard MIDI File (default: the built-in song)");
    command
        ->add_option("-o,--output", options->output,
                     "The program file to write (mode 0755), or a .html page that plays in a browser by itself")
        ->required();
    command->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2) for loading the song");
    command->add_flag("--strict", options->strict,
                      "Refuse a song that plays General MIDI collection samples (default: warn)");
    command->add_flag("--editor", options->editor,
                      "For a .html page and a song text: the page carries the text and the editor too, and an "
                      "edit plays from the next buffer it schedules");
    command->footer(
        "Examples:\n"
        "  doziveda export -o doziveda-piece        the built-in song\n"
        "  doziveda export song.toml -o song        a song text, compiled first\n"
        "  doziveda export song.bin -o song --strict\n"
        "  doziveda export song.toml -o song.html  one HTML file, engine and song inside, that\n"
        "                                          plays by double-click, with no server\n"
        "  doziveda export song.toml -o song.html --editor\n"
        "                                          the same with the text and its editor: edits\n"
        "                                          play from the next buffer (about 0.5 s ahead)\n"
        "The program is a copy of " DOZIVEDA_PLAYER_NAME " (found beside doziveda, else in\n" DOZIVEDA_PLAYER_FROM_BIN
        " from it) with the song appended: it needs Debian's run-time\n"
        "libraries only (see docs/export.md), plays until Escape and takes no commands and no\n"
        "arguments but --help and --version. A General MIDI collection is found on the machine\n"
        "it runs on, as doziveda finds one.\n");
    command->callback([&action, options] { action = [options] { return runExport(*options); }; });
}

}  // namespace doziveda
