// `doziveda compile SONG.toml -o SONG.bin [--presets DIR]... [--gm PATH] [-q]`: a
// song text (with its MIDI, audio and preset files), or a Standard MIDI File as
// `arrange` lays it out, to a song image. Prints what the
// image holds and the largest timing error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/offline_render.h"
#include "app/output_files.h"
#include "authoring/song_compiler.h"
#include "authoring/text_format.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

struct CompileOptions {
    std::string song;
    std::string output;
    std::vector<std::string> presets;
    std::string gm;
    bool quiet = false;
};

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void printReport(const CompileOptions& options, const CompiledSong& song) {
    const SongCompileReport& r = song.report;
    std::printf("%s -> %s: %zu bytes\n", options.song.c_str(), options.output.c_str(), song.image.size());
    std::printf("  %s, %s, %s, %s; %.1f s to the last event\n", plural(r.channels, "channel", "channels").c_str(),
                plural(r.notes, "note", "notes").c_str(),
                plural(r.controllers, "controller move", "controller moves").c_str(),
                plural(r.samples, "sample", "samples").c_str(), r.seconds);
    std::printf("  timing: %.17g samples per tick (%.6g ticks per second), %s\n", r.samplesPerTick,
                44100.0 / r.samplesPerTick, plural(r.deltaEntries, "tick gap", "tick gaps").c_str());
    if (r.movedEvents == 0) {
        std::printf("  largest timing error: 0 ms (every event on its tick)\n");
    } else {
        std::printf("  largest timing error: %.3f ms (%s, %s moved to fit 256 tick gaps)\n", r.largestTimingErrorMs,
                    plural(r.largestTimingErrorTicks, "tick", "ticks").c_str(),
                    plural(r.movedEvents, "event", "events").c_str());
    }
    if (!r.gmCollection.empty()) {
        std::printf("  General MIDI samples from %s (its size and checksum are recorded)\n", r.gmCollection.c_str());
    }
    for (const std::string& notice : r.notices) std::printf("  note: %s\n", notice.c_str());
}

// Plays the first minute of the image as `render` would and warns, in one line,
// when the master output reaches full scale: the song clips.
void warnWhenClipping(const CompileOptions& options, const CompiledSong& compiled) {
    constexpr uint64_t kCheckedFrames = 60 * 44100;
    SongInput input;
    input.image = compiled.image;
    input.name = options.output;
    input.fromFile = true;
    // With the collection its sample names were found in, when it has one.
    const std::string& gm = compiled.report.gmCollection.empty() ? options.gm : compiled.report.gmCollection;
    const std::unique_ptr<LoadedSong> song = loadSong(std::move(input), gm);
    uint64_t clipped = 0;
    uint64_t firstFrame = 0;
    uint64_t done = 0;
    RenderSink sink;
    sink.write = [&](const int16_t*, const float* floats, uint32_t frames) {
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            // The master section clips to exactly -1..1.
            if (floats[i] >= 1.0f || floats[i] <= -1.0f) {
                if (clipped++ == 0) firstFrame = done + i / 2;
            }
        }
        done += frames;
    };
    renderOffline(song->player, RenderLength{false, kCheckedFrames}, 1.0f, sink);
    if (clipped == 0) return;
    std::fprintf(stderr,
                 "warning: %s clips: %s at full scale in its first minute, the first at %s; lower the "
                 "channel levels\n",
                 options.song.c_str(), plural(clipped, "sample", "samples").c_str(),
                 formatSongTime(static_cast<double>(firstFrame) / 44100.0).c_str());
}

int runCompile(const CompileOptions& options) {
    SongCompileOptions compileOptions = songCompileOptions(options.gm);
    compileOptions.presetDirs.insert(compileOptions.presetDirs.begin(), options.presets.begin(), options.presets.end());
    const CompiledSong song = compileSongSource(options.song, compileOptions);
    OutputFiles files;
    files.add(options.output, song.image);
    files.commit();
    if (!options.quiet) printReport(options, song);
    try {
        warnWhenClipping(options, song);
    } catch (const CommandError& e) {
        std::fprintf(stderr, "warning: %s could not be played to check for clipping: %s\n", options.song.c_str(),
                     e.what());
    }
    return 0;
}

}  // namespace

void addCompileCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<CompileOptions>();
    CLI::App* compile =
        app.add_subcommand("compile", "Compile a song text (.toml) or a Standard MIDI File into a song image");
    compile->add_option("song", options->song, "Song text (.toml) or Standard MIDI File (arranged as `arrange` shows)")
        ->required();
    compile->add_option("-o,--output", options->output, "Song image to write")->required();
    // One folder per --presets, so that the song after it is not taken for a folder.
    compile
        ->add_option("--presets", options->presets,
                     "Folder of preset files, searched before the installed presets (repeatable)")
        ->allow_extra_args(false);
    compile->add_option("--gm", options->gm,
                        "SoundFont that gmSample names refer to when the song names none (default: the General MIDI "
                        "collection the program plays with)");
    compile->add_flag("-q,--quiet", options->quiet, "Print nothing but errors");
    compile->callback([&action, options] { action = [options] { return runCompile(*options); }; });
}

}  // namespace doziveda
