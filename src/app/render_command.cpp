// `doziveda render [SONG] -o OUT [--frames N | --seconds S] [--gm PATH] [--volume V]`
// `[--from TIME] [--loop FROM-TO [--passes N]] [--solo LIST] [--mute LIST]`
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "app/cli.h"
#include "app/listening_options.h"
#include "app/offline_render.h"
#include "app/song_source.h"
#include "audio/audio_file_writer.h"

namespace doziveda {

namespace {

struct RenderOptions {
    std::string song;
    std::string output;
    uint64_t frames = 0;
    double seconds = 0.0;
    std::string gm;
    float volume = 1.0f;
    bool quiet = false;
    ListeningOptions listening;
    uint32_t passes = 2;
};

// A progress bar on stderr, shown only on a terminal and only once the render has
// taken more than a second.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) != 0) {}

    void update(uint64_t done, uint64_t total) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        const double seconds = static_cast<double>(done) / 44100.0;
        if (total == 0) {
            std::fprintf(stderr, "\rrendering %7.1f s", seconds);
        } else {
            const int width = 30;
            const int filled = static_cast<int>(static_cast<double>(width) * done / total);
            std::string bar(static_cast<size_t>(filled), '=');
            bar.resize(width, ' ');
            std::fprintf(stderr, "\r[%s] %3d%% %7.1f / %.1f s", bar.c_str(), static_cast<int>(100.0 * done / total),
                         seconds, static_cast<double>(total) / 44100.0);
        }
        std::fflush(stderr);
    }

    ~ProgressBar() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

int runRender(const RenderOptions& options, bool framesGiven, bool secondsGiven) {
    RenderLength length;
    if (framesGiven) {
        length.automatic = false;
        length.frames = options.frames;
    } else if (secondsGiven) {
        if (!std::isfinite(options.seconds) || options.seconds < 0.0 || options.seconds > 24.0 * 3600.0) {
            throw CommandError("--seconds must be between 0 and 86400");
        }
        length.automatic = false;
        length.frames = static_cast<uint64_t>(std::llround(options.seconds * 44100.0));
    }
    SongInput input = readSongInput(options.song, options.gm);
    const Listening listening = resolveListening(options.listening, SongMetre{input.bpm, input.beatsPerBar});
    RenderPlan plan;
    plan.fromFrame = listening.fromFrame;
    plan.muteMask = listening.muteMask;
    plan.loop = listening.loop;
    plan.loopFrom = listening.loopFrom;
    plan.loopTo = listening.loopTo;
    plan.passes = options.passes;
    auto song = loadSong(std::move(input), options.gm);
    AudioFileWriter writer;
    try {
        writer.open(options.output);
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
    ProgressBar bar(!options.quiet);
    RenderSink sink;
    sink.wantsFloat = writer.wantsFloat();
    sink.write = [&writer](const int16_t* pcm, const float* floats, uint32_t frames) {
        if (floats != nullptr) {
            writer.writeFloat(floats, frames);
        } else {
            writer.write(pcm, frames);
        }
    };
    sink.progress = [&bar](uint64_t done, uint64_t total) { bar.update(done, total); };
    try {
        renderOffline(song->player, length, options.volume, sink, plan);
        writer.finish();
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
    return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* render = app.add_subcommand("render", "Render a song to an audio file");
    render->add_option("song", options->song, "Song image or song text (default: the built-in song)");
    render->add_option("-o,--output", options->output, "Output file: .raw, .wav, .flac or .f32")
        ->required()
        ->check([](const std::string& path) {
            AudioFileKind kind;
            return AudioFileWriter::kindForPath(path, kind)
                       ? std::string()
                       : "cannot tell the output format of '" + path + "': use .raw, .wav, .flac or .f32";
        });
    CLI::Option* frames = render->add_option("--frames", options->frames, "Render exactly N frames at 44100 Hz");
    CLI::Option* seconds =
        render->add_option("--seconds", options->seconds, "Render S seconds (default: the whole song)");
    frames->excludes(seconds);
    render->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    render->add_option("--volume", options->volume, "Output volume factor before the 16-bit conversion")
        ->capture_default_str()
        ->check(CLI::Range(0.0f, 16.0f));
    render->add_flag("-q,--quiet", options->quiet, "No progress bar");
    addListeningOptions(*render, options->listening);
    CLI::Option* passes = render->add_option("--passes", options->passes, "Passes of the --loop range")
                              ->capture_default_str()
                              ->check(CLI::Range(1u, 1000u));
    CLI::Option* loop = render->get_option("--loop");
    passes->needs(loop);
    loop->excludes(frames)->excludes(seconds)->excludes(render->get_option("--from"));
    render->callback([&action, options, frames, seconds] {
        const bool framesGiven = frames->count() > 0;
        const bool secondsGiven = seconds->count() > 0;
        action = [options, framesGiven, secondsGiven] { return runRender(*options, framesGiven, secondsGiven); };
    });
}

}  // namespace doziveda
