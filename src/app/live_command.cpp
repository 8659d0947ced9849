// `doziveda live [SONG] [--channel N] [--no-song] [--engine-controllers] [--record FILE.mid]
// [--watch] [--from TIME | --loop FROM-TO] [--solo LIST] [--mute LIST] [--seconds S]
// [--volume V | --gain DB] [--gm PATH] [--name NAME] [--no-connect] [--verbose]`: the
// song's instruments played from a MIDI keyboard through JACK (LiveHost), over the
// song or with the song stopped, with `play`'s keys in the terminal, a panic key, and
// the part played kept as a MIDI file that a song text imports.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/file_watcher.h"
#include "app/listening_options.h"
#include "app/live_host.h"
#include "app/output_files.h"
#include "app/output_gain.h"
#include "app/playback_controller.h"
#include "app/player_keys.h"
#include "app/player_terminal.h"
#include "authoring/performance_recording.h"
#include "loading/song_source.h"
#include "song/event_list.h"

namespace doziveda {

namespace {

using Clock = std::chrono::steady_clock;

// Held notes are released when a reload is asked for; the new version takes over
// this much later, when a release of up to this length has ended in the old one.
constexpr auto kReleaseBeforeReload = std::chrono::milliseconds(300);

// Filled by CLI11 while the command line is parsed. channel -1 leaves the keyboard's own MIDI
// channels in use. hasSeconds and volume are filled only in the command's callback.
struct LiveOptions {
    std::string song;
    std::string gm;
    int channel = -1;
    bool noSong = false;
    bool engineControllers = false;
    std::string record;
    bool watch = false;
    double seconds = 0.0;
    bool hasSeconds = false;
    float volume = 1.0f;
    std::string name = "doziveda";
    bool noConnect = false;
    bool verbose = false;
    ListeningOptions listening;
};

// With the song stopped, a loaded song keeps its instruments only, so that moving it
// to a song time, as a reload does, starts no note.
void dropEvents(LoadedSong& song) {
    EventList& events = *song.player.eventList();
    events.items.clear();
    events.count = 0;
    events.next = 0;
}

// A new version for a reload. With the song stopped it starts at the song time being
// heard (on the grid), so that the reload does not render the whole stopped song up
// to there (its instruments idle from the load on instead of from time 0).
std::unique_ptr<LoadedSong> loadInstruments(const LiveOptions& options, int64_t heardFrame) {
    // Reads the song input again on each call, so a reload picks up files saved since the last
    // load.
    std::unique_ptr<LoadedSong> song = loadSong(readSongInput(options.song, options.gm), options.gm);
    if (options.noSong) {
        dropEvents(*song);
        // Narrowed to 32 bits because the event list's clock is signed 32-bit. The frame comes
        // from the host when the reload happens.
        song->player.eventList()->now = static_cast<int32_t>(onSliceGrid(static_cast<uint64_t>(heardFrame)));
    }
    return song;
}

// Never returns: every way out goes through end, which calls _Exit.
[[noreturn]] void runLive(const LiveOptions& options) {
    installStopSignals();
    LiveHostOptions hostOptions;
    hostOptions.clientName = options.name;
    hostOptions.engineControllers = options.engineControllers;
    hostOptions.channel = options.channel;
    hostOptions.songEvents = !options.noSong;
    hostOptions.volume = options.volume;
    hostOptions.connect = !options.noConnect;
    hostOptions.verbose = options.verbose;
    // JACK first: without a server nothing else is worth loading.
    auto host = std::make_unique<LiveHost>(hostOptions);

    SongInput input = readSongInput(options.song, options.gm);
    const std::string title = songDisplayName(input);
    // The title and metre are taken before input is moved into loadSong below; after the move they
    // can no longer be read.
    const SongMetre metre{input.bpm, input.beatsPerBar};
    const Listening listening = resolveListening(options.listening, metre);
    std::unique_ptr<LoadedSong> song = loadSong(std::move(input), options.gm);
    if (options.noSong) dropEvents(*song);
    // Read now for the recording's tick grid, which stays the same for the whole session, reloads
    // included.
    const double samplesPerTick = song->player.eventList()->samplesPerTick;

    // The controller gets the host's renderer, a wrapper that runs its work under the host's
    // render lock, the loaded song, a factory for reloads that starts at the frame heard at that
    // moment, and the metre.
    auto controller = std::make_unique<PlaybackController>(
        host->renderer(),
        [&host](const std::function<void()>& work) {
            std::lock_guard<std::mutex> guard(host->renderLock());
            work();
        },
        std::move(song), [options, &host] { return loadInstruments(options, host->heardSongFrame()); }, metre);
    // start is followed by waitIdle, then the renderer starts and the host is activated. In this
    // order the start work is finished before the renderer starts playing.
    controller->start(listening, listening.solo, listening.mute);
    controller->waitIdle();
    host->renderer().startPlayback();
    host->activate();

    const std::string notice = OutputResampler::notice(host->serverRate(), "JACK server");
    if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
    // Example: a latency of 1024 frames on a 48000 Hz server prints 21.3 ms.
    std::fprintf(stderr, "JACK at %u Hz, %u frames a period; the keyboard is heard %u frames (%.1f ms) after JACK\n",
                 host->serverRate(), host->periodFrames(), host->latencyFrames(),
                 1000.0 * host->latencyFrames() / host->serverRate());
    std::fflush(stderr);

    PerformanceRecording recording(samplesPerTick);
    PlayerTerminal terminal;
    terminal.open(title);
    PlayerKeys keys(*controller);
    FileWatcher watcher;
    // Only watched with --watch. The list is set again after each reload, because the song may
    // name other files.
    if (options.watch) watcher.watch(controller->inputFiles());

    const Clock::time_point started = Clock::now();
    // Prints above the status display when stdout is a terminal, otherwise as a plain line on
    // stderr.
    const auto say = [&terminal](const std::string& line) {
        if (isatty(STDOUT_FILENO) != 0) {
            terminal.printAbove(line.c_str());
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }
    };
    // Empties the host's recorded queue on every call, even without --record, when events are
    // simply dropped. An event with status 0 marks a jump in song time, which the recording is
    // told about instead of storing it.
    const auto drain = [&] {
        Event event;
        while (host->nextRecorded(event)) {
            if (options.record.empty()) continue;
            if (event.status == 0) {
                recording.jumped();
            } else {
                recording.add(event);
            }
        }
    };
    // Closes the host first, so that the final drain sees every event. Streams are flushed before
    // each _Exit, which skips destructors and is not relied on to flush. A failed write exits with
    // 1 after the terminal is already restored.
    const auto end = [&](int code) {
        host->close();
        drain();
        terminal.finish();
        if (options.verbose) std::fprintf(stderr, "xruns: %llu\n", static_cast<unsigned long long>(host->xruns()));
        if (!options.record.empty()) {
            const PerformanceRecording::Written written = recording.write();
            try {
                OutputFiles files;
                files.add(options.record, written.bytes);
                files.commit();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "error: %s\n", e.what());
                std::fflush(nullptr);
                std::_Exit(1);
            }
            std::fprintf(stderr, "recorded %u events to %s (%s%s)\n", written.events, options.record.c_str(),
                         written.exact ? "exact: imported with [[midi]] it renders as heard" : "not exact: ",
                         written.why.c_str());
        }
        std::fflush(nullptr);
        std::_Exit(code);
    };

    std::vector<int> pressed;
    // INT64_MIN matches no real frame, so the first time zero is always shown in verbose mode.
    int64_t shownZero = INT64_MIN;
    uint32_t reloadsSeen = 0;
    bool reloadPending = false;
    Clock::time_point reloadAt = started;
    std::string shownError;
    // Sends a panic now and moves the reload 300 ms ahead. A second request while one is pending
    // only pushes the time later.
    const auto releaseThenReload = [&] {
        host->panic();  // the held notes release in the version playing now
        reloadPending = true;
        reloadAt = Clock::now() + kReleaseBeforeReload;
    };
    Clock::time_point lastDraw = started;
    PlayStatus status;
    MeterBallistics ballistics;
    for (;;) {
        pressed.clear();
        terminal.pollKeys(5, pressed);
        const Clock::time_point now = Clock::now();
        const double nowSeconds = std::chrono::duration<double>(now - started).count();
        // Read once per pass, so the keys and the display agree on the song position.
        const uint64_t heard = static_cast<uint64_t>(host->heardSongFrame());
        for (int key : pressed) {
            // p and r are handled here, so PlayerKeys never receives them.
            if (key == 'p' || key == 'P') {
                host->panic();
                continue;
            }
            if (key == 'r') {
                releaseThenReload();
                continue;
            }
            const PlayerKeys::Result result = keys.press(key, heard, nowSeconds);
            if (result == PlayerKeys::Result::Quit) end(0);
            if (result == PlayerKeys::Result::ShowHelp) {
                say(std::string(playerKeysHelp()) + "\n      p panic: a note-off for every sounding note");
            }
        }
        // Exit code 128 plus the signal number, so SIGINT (2) gives 130.
        if (stopSignal() != 0) end(128 + stopSignal());
        if (options.watch && watcher.changed(nowSeconds)) releaseThenReload();
        // Runs once the delay has passed, on the first pass after reloadAt.
        if (reloadPending && now >= reloadAt) {
            reloadPending = false;
            host->panic();  // notes struck since the save release too
            controller->reload();
        }
        drain();
        const PlaybackController::Status state = controller->status();
        // Checked through a counter rather than at the call, because the controller reports a
        // finished reload in its status.
        if (state.reloads != reloadsSeen) {
            reloadsSeen = state.reloads;
            recording.reloaded();
            if (options.watch) watcher.watch(controller->inputFiles());
            if (options.verbose) say("reloaded");
        }
        // Shown once each time the error text changes. An empty text, once the error clears,
        // prints nothing.
        if (state.error != shownError) {
            shownError = state.error;
            if (!shownError.empty()) say("error: " + shownError);
        }
        // drops & ~(drops - 1) isolates the lowest set bit, and drops &= drops - 1 clears it.
        // Example: drops = 6 prints drop 2, then drop 4.
        for (uint32_t drops = host->newDrops(); drops != 0; drops &= drops - 1) {
            say(GmInput::dropText(static_cast<GmInput::Drop>(drops & ~(drops - 1))));
        }
        const int64_t zero = host->timeZeroFrame();
        // Printed only once the engine has played and is not paused, so a time zero taken while
        // paused is not shown.
        if (options.verbose && zero != shownZero && host->enginePlayed() > 0 && !controller->paused()) {
            shownZero = zero;
            say("song time 0 at JACK frame " + std::to_string(zero));
        }
        // Allows for the player's latency. Example: --seconds 2 ends after 88200 + kLatencyFrames
        // played frames.
        if (options.hasSeconds &&
            host->enginePlayed() >= static_cast<uint64_t>(std::llround(options.seconds * 44100.0)) +
                                        BlockPlayer::kLatencyFrames) {
            end(0);
        }
        // The status is redrawn at most every 100 ms, but keys, reloads and recording are handled
        // on every pass.
        if (now - lastDraw < std::chrono::milliseconds(100)) continue;
        LevelMeter::Levels levels;  // the output's, by side (no channel levels here)
        host->takePeaks(levels.left, levels.right);
        // Gets the real time since the last draw, so the meter's decay does not depend on how
        // often the loop runs.
        ballistics.update(levels, std::chrono::duration<double>(now - lastDraw).count(), status);
        lastDraw = now;
        status.seconds = static_cast<double>(heard) / 44100.0;
        std::string info = options.noSong ? "song stopped" : "";
        if (!options.record.empty()) {
            // Each part after the first is separated by two spaces.
            info += (info.empty() ? "" : "  ") + std::string("recording ") + std::to_string(recording.size()) + " events";
        }
        if (!state.error.empty()) info += (info.empty() ? "" : "  ") + std::string("error: ") + state.error;
        if (state.looping) info += "  loop " + formatSongTime(state.loopFrom) + "-" + formatSongTime(state.loopTo);
        status.info = info;
        terminal.draw(status);
    }
}

}  // namespace

void addLiveCommand(CLI::App& app, CommandAction& action) {
    // Shared pointers, because the callback below keeps options and gain alive after this function
    // returns.
    auto options = std::make_shared<LiveOptions>();
    auto gain = std::make_shared<OutputGain>();
    CLI::App* live = app.add_subcommand(
        "live", "Play the song's instruments from a MIDI keyboard through JACK, over the song or alone");
    live->add_option("song", options->song, "Song image, song text or MIDI file (default: the built-in song)");
    live->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    live->add_option("--channel", options->channel,
                     "Send every MIDI message to this channel, 0 to 15 (default: MIDI channel n plays channel n-1)")
        ->check(CLI::Range(0, 15));
    live->add_flag("--no-song", options->noSong, "The song stays stopped: only the keyboard plays its instruments");
    live->add_flag("--engine-controllers", options->engineControllers,
                   "Controllers 0 to 33 with the engine's own meanings (default: General MIDI volume, expression, "
                   "sustain; the rest dropped)");
    live->add_option("--record", options->record,
                     "Write what is played to FILE.mid, timed on the song's tick grid, for a song text's [[midi]]");
    live->add_flag("--watch", options->watch,
                   "Reload the sound whenever the song or a file it names (a preset) is saved; held notes release");
    CLI::Option* seconds =
        live->add_option("--seconds", options->seconds, "Stop after S seconds (default: until Escape or a signal)")
            ->check(finiteRange(0.0, 24.0 * 3600.0));
    gain->addOptions(*live);
    addListeningOptions(*live, options->listening);
    // A start point and a loop are not allowed together.
    live->get_option("--loop")->excludes(live->get_option("--from"));
    live->add_option("--name", options->name, "The JACK client's name")->capture_default_str();
    live->add_flag("--no-connect", options->noConnect,
                   "Leave the ports unconnected (default: outputs to the sound card, every hardware MIDI port in)");
    live->add_flag("-v,--verbose", options->verbose,
                   "Also show JACK's messages, the JACK frame of the song's time 0 and the xruns");
    live->footer(examples({
        {"pw-jack doziveda live song.toml --no-song --watch", "try the song's presets alone; every save is heard"},
        {"doziveda live song.toml --from bar:17 --channel 3 --record take.mid", "play channel 3 over the song"},
    }));
    live->callback([&action, options, gain, seconds] {
        // count() tells an explicit --seconds 0 apart from the option being absent.
        options->hasSeconds = seconds->count() > 0;
        options->volume = gain->factor();
        // The lambda never returns, because runLive ends the process itself.
        action = [options]() -> int { runLive(*options); };
    });
}

}  // namespace doziveda
