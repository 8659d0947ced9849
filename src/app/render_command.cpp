// `doziveda render [SONG] -o OUT [--type T] [--frames N | --seconds S] [--gm PATH]
// [--volume V | --gain DB] [-q] [--from TIME] [--loop FROM-TO [--passes N]]
// [--solo LIST] [--mute LIST]`
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/cli.h"
#include "app/listening_options.h"
#include "app/offline_render.h"
#include "app/output_gain.h"
#include "app/player_terminal.h"
#include "app/render_report.h"
#include "audio/loudness_meter.h"
#include "codec/audio_file_writer.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

using Clock = std::chrono::steady_clock;

// Lengths are limited to a day, far beyond any song and short of anything that
// would fill a disk by mistake (--frames -1).
constexpr double kMaxSeconds = 24.0 * 3600.0;
// The same day in frames: 86400 × 44100 = 3,810,240,000, far inside int64_t. The parser refuses
// anything outside 0..kMaxFrames, so a negative count never reaches the cast to uint64_t in
// runRender.
constexpr int64_t kMaxFrames = int64_t(kMaxSeconds) * 44100;

// Filled by CLI11 through a shared_ptr that the subcommand's callback and the stored action keep
// alive. frames and seconds count only when their options were given, which runRender learns from
// separate flags because 0 is itself a valid value. passes matters only with --loop.
struct RenderOptions {
    std::string song;
    std::string output;
    std::string type;
    int64_t frames = 0;
    double seconds = 0.0;
    std::string gm;
    OutputGain gain;
    bool quiet = false;
    ListeningOptions listening;
    uint32_t passes = 2;
};

// Ctrl+C (or SIGTERM, SIGHUP) during a render: the render stops at the next chunk
// and its temporary file is removed, as after any failure.
struct Interrupted {
    // runRender returns 128 plus this number.
    int signal;
};

// The progress line on stderr: only on a terminal, and only once the render has
// taken more than a second.
class ProgressLine {
public:
    // Both conditions must hold: not --quiet, and stderr a terminal. Output redirected to a file
    // or pipe then gets no carriage returns or escape codes.
    explicit ProgressLine(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) != 0) {}

    void update(uint64_t done, uint64_t total) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        // There are two throttles: nothing during the first second, so short renders never show a
        // line, then at most one redraw every 100 ms, however often the renderer reports.
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // "\r" goes back to the line's start, and "\033[K" erases whatever a longer earlier line
        // left to the right.
        std::fprintf(stderr, "\r%s\033[K", progressLine(done, total, elapsed).c_str());
        std::fflush(stderr);
    }

    // Clears the line, so that the summary takes its place.
    void clear() {
        // Erases only a line that was actually drawn. Since shown_ then drops to false, the
        // destructor's call after an explicit clear does nothing.
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }
    ~ProgressLine() { clear(); }

private:
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
};

// Settles the output format and refuses a terminal as standard output before any song is read. It
// returns 0, or 128 plus the signal when a stop signal interrupts the render.
int runRender(const RenderOptions& options, bool framesGiven, bool secondsGiven) {
    const bool toStandardOutput = options.output == AudioFileWriter::kStandardOutput;
    AudioFileKind kind;
    if (!options.type.empty()) {
        // --type wins over the file name's extension. Its value was already limited to the four
        // names by the parser.
        AudioFileWriter::kindForName(options.type, kind);
    } else if (toStandardOutput) {
        throw UsageError("--output -: standard output needs --type (wav, raw, f32 or flac)");
    } else if (!AudioFileWriter::kindForPath(options.output, kind)) {
        throw UsageError("--output: cannot tell the output format of '" + options.output +
                         "': use .raw, .wav, .flac or .f32, or give --type");
    }
    if (toStandardOutput && isatty(STDOUT_FILENO) != 0) {
        throw UsageError("--output -: standard output is a terminal; send it to a file or a program (-o - | ...)");
    }
    // Without --frames or --seconds, length keeps its defaults. For example, --seconds 2.5 gives
    // llround(110250.0) = 110250 frames.
    RenderLength length;
    if (framesGiven) {
        length.automatic = false;
        length.frames = static_cast<uint64_t>(options.frames);
    } else if (secondsGiven) {
        length.automatic = false;
        length.frames = static_cast<uint64_t>(std::llround(options.seconds * 44100.0));
    }
    SongInput input = readSongInput(options.song, options.gm);
    if (options.quiet) input.notices.clear();  // what became of a MIDI file's parts
    const Listening listening = resolveListening(options.listening, SongMetre{input.bpm, input.beatsPerBar});
    RenderPlan plan;
    plan.fromFrame = listening.fromFrame;
    plan.muteMask = listening.muteMask;
    plan.loop = listening.loop;
    plan.loopFrom = listening.loopFrom;
    plan.loopTo = listening.loopTo;
    plan.passes = options.passes;
    auto song = loadSong(std::move(input), options.gm);
    // A start past the song's end is refused here, before the output file is opened.
    refuseStartPastEnd(song->player, options.listening, listening, options.gain.factor());
    AudioFileWriter writer;
    try {
        // A failure to open is turned into a CommandError, the same as a failure while rendering.
        writer.open(options.output, kind);
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
    const bool float32 = writer.wantsFloat();
    ProgressLine progress(!options.quiet);
    OutputLevels levels;
    LoudnessMeter meter;
    RenderSink sink;
    bool audible = false;  // any 16-bit sample not zero
    // Chunks arrive as interleaved stereo, so each one holds 2 × frames samples. The silence scan
    // stops testing once one non-zero 16-bit sample has been seen.
    sink.write = [&](const int16_t* pcm, const float* floats, uint32_t frames) {
        levels.add(floats, frames);
        // The loudness meter is fed only when a summary will be printed.
        if (!options.quiet) meter.add(floats, frames);
        for (uint32_t i = 0; i < 2 * frames && !audible; ++i) audible = pcm[i] != 0;
        // A float output gets the unclipped floats; the others get the 16-bit samples.
        if (float32) {
            writer.writeFloat(floats, frames);
        } else {
            writer.write(pcm, frames);
        }
    };
    sink.progress = [&progress](uint64_t done, uint64_t total) {
        // The progress callback doubles as the cancellation point. The thrown Interrupted unwinds
        // out of renderOffline and is caught below, so writer.finish never runs.
        if (stopSignal() != 0) throw Interrupted{stopSignal()};
        progress.update(done, total);
    };
    installStopSignals();
    const Clock::time_point started = Clock::now();
    uint64_t frames = 0;
    try {
        frames = renderOffline(song->player, length, options.gain.factor(), sink, plan);
        writer.finish();
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    } catch (const Interrupted& stop) {
        progress.clear();
        return 128 + stop.signal;
    }
    progress.clear();
    if (!options.quiet) {
        // True peak and integrated loudness are final only once every frame is in, so they are
        // copied in here, just before the summary.
        levels.truePeak = meter.truePeak();
        levels.loudness = meter.integratedLoudness();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string name = toStandardOutput ? "standard output" : options.output;
        std::fprintf(stderr, "%s\n", summaryLine(name, frames, levels, float32, elapsed).c_str());
    }
    // This warning appears even with --quiet. An empty render of 0 frames gets no warning.
    if (frames != 0 && !audible) {
        std::fprintf(stderr, "warning: %s: the whole render is silent\n", song->input.name.c_str());
    }
    return 0;
}

}  // namespace

// Only registers the subcommand. Its callback stores the action, which runs later.
void addRenderCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* render = app.add_subcommand("render", "Render a song to an audio file or to standard output");
    render->add_option("song", options->song,
                       "Song image, song text or Standard MIDI File (default: the built-in song)");
    render
        ->add_option("-o,--output", options->output,
                     "Output file: .raw, .wav, .flac or .f32 (the format follows the name), or - for standard output")
        ->required();
    render
        ->add_option("--type", options->type,
                     "Output format, whatever the name: wav, raw (16-bit little-endian), f32 (32-bit float) or "
                     "flac; needed with -o -")
        ->check(CLI::IsMember({"wav", "raw", "f32", "flac"}));
    CLI::Option* frames = render->add_option("--frames", options->frames, "Render exactly N frames at 44100 Hz")
                              ->check(CLI::Range(int64_t(0), kMaxFrames));
    CLI::Option* seconds =
        render->add_option("--seconds", options->seconds, "Render S seconds (default: the whole song)")
            ->check(finiteRange(0.0, kMaxSeconds));
    frames->excludes(seconds);
    render->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    options->gain.addOptions(*render);
    render->add_flag("-q,--quiet", options->quiet, "No progress line, no summary and no notes");
    addListeningOptions(*render, options->listening);
    // --passes requires --loop. --loop excludes --frames, --seconds and --from.
    CLI::Option* passes = render->add_option("--passes", options->passes, "Passes of the --loop range")
                              ->capture_default_str()
                              ->check(CLI::Range(1u, 1000u));
    CLI::Option* loop = render->get_option("--loop");
    passes->needs(loop);
    loop->excludes(frames)->excludes(seconds)->excludes(render->get_option("--from"));
    render->callback([&action, options, frames, seconds] {
        // count() is read when the command line is parsed. Only the booleans go into the action,
        // together with the shared options.
        const bool framesGiven = frames->count() > 0;
        const bool secondsGiven = seconds->count() > 0;
        action = [options, framesGiven, secondsGiven] { return runRender(*options, framesGiven, secondsGiven); };
    });
}

}  // namespace doziveda
