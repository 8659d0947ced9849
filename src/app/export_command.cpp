// `doziveda export [SONG] -o PIECE [--gm PATH] [--strict]`: writes a copy of this
// program that carries SONG (see SongProgram) and plays it as `doziveda` with no
// command plays the built-in song. The song is loaded first, so a song the player
// would refuse is refused here.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/html_export.h"
#include "app/output_files.h"
#include "app/play_status.h"
#include "app/song_program.h"
#include "app/song_source.h"
#include "authoring/song_metadata.h"
#include "engine/synth.h"

namespace doziveda {

namespace {

struct ExportOptions {
    std::string song;
    std::string output;
    std::string gm;
    bool strict = false;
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

// An output named *.html is a web page; anything else a program.
bool isHtmlOutput(const std::string& output) {
    std::string extension = std::filesystem::path(output).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".html" || extension == ".htm";
}

int runExport(const ExportOptions& options) {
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
        writeHtmlExport(piece.image, piece.title, options.output);
        std::printf("%s: \"%s\", a page that plays by itself from the file system (%llu bytes)\n",
                    options.output.c_str(), piece.title.c_str(),
                    static_cast<unsigned long long>(std::filesystem::file_size(options.output)));
        return 0;
    }
    const std::vector<uint8_t> bytes = makeSongProgram("/proc/self/exe", piece);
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
    command->footer(
        "Examples:\n"
        "  doziveda export -o doziveda-piece        the built-in song\n"
        "  doziveda export song.toml -o song        a song text, compiled first\n"
        "  doziveda export song.bin -o song --strict\n"
        "  doziveda export song.toml -o song.html  one HTML file, engine and song inside, that\n"
        "                                          plays by double-click, with no server\n"
        "The program needs the run-time libraries doziveda needs (see docs/export.md) and takes\n"
        "no arguments but --help and --version. A General MIDI collection is found on the\n"
        "machine it runs on, as doziveda finds one.\n");
    command->callback([&action, options] { action = [options] { return runExport(*options); }; });
}

}  // namespace doziveda
