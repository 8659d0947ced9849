// `doziveda decompile [SONG] -o SONG.toml [--midi SONG.mid] [-q]`: a song image back
// to a song text, with its sample records as WAV files beside the text and, with
// --midi, its notes and controller moves in a Standard MIDI File. Without SONG, the
// built-in song.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/output_files.h"
#include "authoring/song_decompiler.h"
#include "loading/song_source.h"
#include "song/song_error.h"

namespace doziveda {

namespace {

struct DecompileOptions {
    std::string song;
    std::string output;
    std::string midi;
    std::string gm;
    bool quiet = false;
};

int runDecompile(const DecompileOptions& options) {
    const SongInput input = readSongInput(options.song, options.gm);
    const std::filesystem::path output(options.output);
    // For a bare name such as "song.toml" this is empty, and the samples and the MIDI path resolve
    // against the current folder.
    const std::filesystem::path folder = output.parent_path();

    SongDecompileOptions decompile;
    // A file input records only its file name, so "/tmp/a/song.bin" becomes "song.bin"; any other
    // input keeps its name as given.
    decompile.source = input.fromFile ? std::filesystem::path(input.name).filename().string() : input.name;
    // Sample files take the text's stem, so "out/song.toml" gives the stem "song".
    decompile.sampleStem = output.stem().string();
    if (!options.midi.empty()) {
        // The text names the MIDI file relative to itself.
        std::error_code error;
        const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : folder;
        // Makes the path relative to the text's folder: with output "out/song.toml" and midi
        // "out/midi/song.mid" this gives "midi/song.mid". If that fails or comes out empty, the
        // absolute path is used instead. generic_string writes it with forward slashes.
        std::filesystem::path relative = std::filesystem::relative(options.midi, base, error);
        if (error || relative.empty()) relative = std::filesystem::absolute(options.midi);
        decompile.midiFile = relative.generic_string();
    }
    DecompiledSong song;
    try {
        song = decompileSong(input.image, decompile);
    } catch (const SongError& e) {
        // Prefixed with the input's name, runCommand reports it as "error: NAME: ..." and exits
        // with 1.
        throw CommandError(input.name + ": " + e.what());
    }

    OutputFiles files;
    files.add(options.output, song.text);
    for (const DecompiledSong::File& sample : song.samples) files.add((folder / sample.name).string(), sample.bytes);
    if (!options.midi.empty()) files.add(options.midi, song.midi);
    files.commit();

    if (!options.quiet) {
        std::printf("%s -> %s: %u events, %zu sample file(s)%s\n", input.name.c_str(), options.output.c_str(),
                    song.events, song.samples.size(), options.midi.empty() ? "" : (", " + options.midi).c_str());
        for (const std::string& notice : song.notices) std::printf("  note: %s\n", notice.c_str());
    }
    return 0;
}

}  // namespace

void addDecompileCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<DecompileOptions>();
    CLI::App* decompile = app.add_subcommand("decompile", "Turn a song image back into a song text (.toml)");
    decompile->add_option("song", options->song,
                          "Song image, song text or Standard MIDI File (default: the built-in song)");
    decompile
        ->add_option("-o,--output", options->output, "Song text to write (.toml); sample files are written beside it")
        ->required()
        ->check([](const std::string& path) {
            // Returning an empty string accepts the path; any other string is shown as the usage
            // error.
            return isSongText(path) ? std::string() : "the song text to write must end in .toml: '" + path + "'";
        });
    decompile->add_option("--midi", options->midi, "Write the notes and controller moves to this MIDI file");
    decompile->add_option("--gm", options->gm, "SoundFont for sample names when SONG is a song text");
    decompile->add_flag("-q,--quiet", options->quiet, "Print nothing but errors");
    decompile->callback([&action, options] { action = [options] { return runDecompile(*options); }; });
}

}  // namespace doziveda
