// `doziveda arrange FILE.mid -o SONG.toml [--presets DIR]... [-q]`: the song text
// that the arrangement of a Standard MIDI File makes (MidiArrangement), written for
// editing. The text names the MIDI file relative to itself and is compiled once
// before it is written, so what is written plays as `play FILE.mid` does.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

struct ArrangeOptions {
    std::string midi;
    std::string output;
    std::vector<std::string> presets;
    bool quiet = false;
};

int runArrange(const ArrangeOptions& options) {
    namespace fs = std::filesystem;
    // The MIDI file as seen from the folder of the text; an absolute path when the
    // two share no folder but the root.
    std::error_code error;
    const fs::path outputDir = fs::absolute(options.output, error).parent_path().lexically_normal();
    const fs::path midi = fs::absolute(options.midi, error).lexically_normal();
    fs::path relative = midi.lexically_proximate(outputDir);
    const auto firstFolder = [](const fs::path& p) {
        const auto part = std::next(p.begin());
        return part == p.end() ? fs::path() : *part;
    };
    if (relative.empty() || firstFolder(midi) != firstFolder(outputDir)) relative = midi;
    const MidiArrangement arrangement = arrangeMidiPath(options.midi, relative.generic_string());

    SongCompileOptions compileOptions = songCompileOptions({});
    compileOptions.presetDirs.insert(compileOptions.presetDirs.begin(), options.presets.begin(), options.presets.end());
    CompiledSong song;
    try {
        song = compileSongText(arrangement.text, options.output, compileOptions);
    } catch (const SongCompileError& e) {
        throw CommandError(e.what());
    }
    OutputFiles files;
    files.add(options.output, arrangement.text);
    files.commit();
    if (options.quiet) return 0;
    std::printf("%s -> %s: %zu parts on %d channels\n", options.midi.c_str(), options.output.c_str(),
                arrangement.parts.size(), arrangement.channels);
    for (const ArrangedPart& part : arrangement.parts) {
        std::printf("  channel %2d  %-11s  MIDI channel %2d  %-28s %u notes\n", part.synthChannel, part.preset.c_str(),
                    part.midiChannel + 1, part.name.c_str(), part.notes);
    }
    for (const std::string& notice : arrangement.notices) std::printf("  note: %s\n", notice.c_str());
    for (const std::string& notice : song.report.notices) std::printf("  note: %s\n", notice.c_str());
    return 0;
}

}  // namespace

void addArrangeCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<ArrangeOptions>();
    CLI::App* arrange =
        app.add_subcommand("arrange", "Write the song text that arranges a Standard MIDI File for the synth");
    arrange->add_option("midi", options->midi, "Standard MIDI File")->required();
    arrange->add_option("-o,--output", options->output, "Song text to write (.toml)")->required();
    arrange
        ->add_option("--presets", options->presets,
                     "Folder of preset files, searched before the installed presets (repeatable)")
        ->allow_extra_args(false);
    arrange->add_flag("-q,--quiet", options->quiet, "Print nothing but errors");
    arrange->callback([&action, options] { action = [options] { return runArrange(*options); }; });
}

}  // namespace doziveda
