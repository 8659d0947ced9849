#include "app/realtime_player.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/file_watcher.h"
#include "app/offline_render.h"
#include "app/play_status.h"
#include "app/playback_controller.h"
#include "app/player_keys.h"
#include "app/player_terminal.h"
#include "app/player_window.h"
#include "audio/level_meter.h"
#include "audio/sdl_sound_device.h"
#include "audio/sound_output.h"
#include "codec/output_resampler.h"
#include "codec/song_end.h"
#include "loading/loaded_song.h"
#include "render/grid_renderer.h"

namespace doziveda {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFrameBytes = 4;
// With a length given, playback also ends this long after it should have, should the
// device stop consuming sound.
constexpr double kStallGraceSeconds = 5.0;

// The state line: reload error first, then what the player is doing.
std::string infoLine(const PlaybackController::Status& status, bool paused, const std::string& loopMark,
                     bool reloadedRecently, bool endHeard) {
    std::string info;
    const auto add = [&info](const std::string& part) {
        if (part.empty()) return;
        if (!info.empty()) info += "  ";
        info += part;
    };
    if (!status.error.empty()) add("error: " + status.error);
    if (status.seeking) add("seeking " + std::to_string(static_cast<int>(status.seekProgress * 100.0)) + "%");
    if (paused) add("paused");
    if (endHeard) add("at the end");
    if (status.looping) add("loop " + formatSongTime(status.loopFrom) + "-" + formatSongTime(status.loopTo));
    add(loopMark);
    const auto list = [](uint32_t mask) {
        std::string text;
        for (int c = 0; c < 16; ++c) {
            if (((mask >> c) & 1u) == 0) continue;
            text += (text.empty() ? "" : ",") + std::to_string(c);
        }
        return text;
    };
    if (status.solo != 0) add("solo " + list(status.solo));
    if (status.mute != 0) add("mute " + list(status.mute));
    if (reloadedRecently && status.error.empty()) add("reloaded");
    return info;
}

// Resident memory in KiB, from /proc/self/statm (its second field, in pages).
long residentKib() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long pages = -1;
    long resident = -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

void writeStats(std::FILE* file, double seconds, const FillStats& fills, uint32_t rate, size_t aheadBytes) {
    if (file == nullptr) return;
    std::fprintf(file, "%.3f %ld %llu %llu %.1f %zu\n", seconds, residentKib(),
                 static_cast<unsigned long long>(fills.fills), static_cast<unsigned long long>(fills.lateFills),
                 double(fills.longestGapBytes) / double(kFrameBytes) / (rate / 1000.0), aheadBytes / 1024);
    std::fflush(file);
}

}  // namespace

void playRealtime(const PlayOptions& options, const SongReader& readSong) {
    installStopSignals();
    // The program handles its own stop signals; SDL would turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "doziveda");
    const std::string gm = options.gm;
    SongInput input = readSong();
    const std::string title = options.title.empty() ? songDisplayName(input) : options.title;
    const SongMetre metre{input.bpm, input.beatsPerBar};
    const Listening listening = resolveListening(options.listening, metre);
    std::FILE* stats = nullptr;
    if (!options.statsPath.empty()) {
        stats = std::fopen(options.statsPath.c_str(), "w");
        if (stats == nullptr) throw CommandError("cannot write the stats file '" + options.statsPath + "'");
        std::fprintf(stats, "# seconds rss_kib fills late_fills longest_gap_ms ahead_kib\n");
    }

    // 1. The window, or the terminal when there is no display.
    PlayerWindow window;
    PlayerTerminal terminal;
    const bool windowed = window.open(title);
    if (!windowed) terminal.open(title);

    // 2. The song: the whole synthesiser is built and every sample decoded here. It is
    // attached to the renderer when the controller starts.
    std::unique_ptr<LoadedSong> song = loadSong(std::move(input), options.gm);
    refuseStartPastEnd(song->player, options.listening, listening, options.volume);
    auto renderer = std::make_unique<GridRenderer>();
    renderer->outputVolume = options.volume;
    auto meter = std::make_unique<LevelMeter>(*renderer);
    auto songEnd = std::make_unique<SongEnd>(*song->player.eventList());
    meter->watchEnd(*songEnd);
    // While composing the player waits at the end for the next save (--hold plays on
    // past it instead).
    meter->holdAtEnd(options.watch && !options.hold);

    // 3. Sound set-up; from here on only the render thread touches the playing song.
    if (!options.verbose) SdlSoundDevice::hideDriverMessages();
    SdlSoundDevice device;
    SoundOutput output;
    const bool fromTerminal = isatty(STDIN_FILENO) != 0 || isatty(STDERR_FILENO) != 0;
    const bool boxes = windowed && !fromTerminal;
    const bool details = options.verbose;
    const MessageSink show = [&window, boxes, details](const char* message, const std::string& detail) {
        std::fprintf(stderr, "%s\n", message);
        if (details && !detail.empty()) std::fprintf(stderr, "  (%s)\n", detail.c_str());
        if (boxes) window.showMessage(message);
    };
    setUpSound(output, device, window.handle(), meter->function(), show, meter->source());
    const std::string resampled = OutputResampler::notice(output.rate);
    if (!resampled.empty()) std::fprintf(stderr, "%s\n", resampled.c_str());
    // The ring's first second is silence: song frame 0 reaches the device after it.
    // Device frames count at the device's rate; the song clock, the meters, the end
    // and --seconds count the engine's frames.
    const uint64_t deviceRate = output.rate;
    const auto engineFrames = [deviceRate](uint64_t deviceFrames) {
        return deviceFrames > deviceRate ? (deviceFrames - deviceRate) * 44100 / deviceRate : 0;
    };
    if (output.silent) {
        std::fprintf(stderr, "no sound device: playing silently%s%s\n", options.noDeviceAdvice.empty() ? "" : "; ",
                     options.noDeviceAdvice.c_str());
    }
    auto controller = std::make_unique<PlaybackController>(
        *renderer, [&output](const std::function<void()>& work) { output.thread.underRenderLock(work); },
        std::move(song), [readSong, gm] { return loadSong(readSong(), gm); }, metre);
    controller->watchEnd(*songEnd);
    if (options.checkpointsAhead) controller->makeCheckpointsAhead();
    controller->start(listening, listening.solo, listening.mute);
    PlayerKeys keys(*controller);
    FileWatcher watcher;
    if (options.watch) watcher.watch(controller->inputFiles());

    // 4. Start of playback.
    startPlayback(output, *renderer);
    const Clock::time_point started = Clock::now();

    // The end: the terminal is given back and the device closed (a driver writing to a
    // file completes it); the render thread and the song are left to the process's end.
    const auto end = [&](int code) {
        writeStats(stats, std::chrono::duration<double>(Clock::now() - started).count(), output.thread.fillStats(),
                   output.rate, controller->status().aheadBytes);
        terminal.finish();
        device.close();
        std::fflush(nullptr);
        std::_Exit(code);
    };

    // 5. The run loop.
    const uint64_t endFrames = options.hasSeconds ? static_cast<uint64_t>(std::llround(options.seconds * 44100.0)) : 0;
    const auto drawInterval = std::chrono::milliseconds(windowed ? 33 : 100);
    Clock::time_point lastDraw = started;
    uint64_t lastHeard = 0;
    int64_t heardSong = 0;
    Clock::time_point lastStats = started;
    MeterBallistics ballistics;
    PlayStatus status;
    status.silent = output.silent;
    std::vector<int> pressed;
    std::string shownError;
    uint32_t reloadsSeen = 0;
    Clock::time_point reloadedAt = started - std::chrono::hours(1);
    Clock::time_point helpUntil = started - std::chrono::hours(1);
    for (;;) {
        pressed.clear();
        if (windowed) {
            // With --watch, Escape counts only in the player's own window: a musician
            // types in an editor meanwhile.
            window.pollKeys(!options.watch, pressed);
            SDL_Delay(1);
        } else {
            terminal.pollKeys(1, pressed);  // waits 1 ms for a key
        }
        const Clock::time_point now = Clock::now();
        const double nowSeconds = std::chrono::duration<double>(now - started).count();
        for (int key : pressed) {
            const PlayerKeys::Result result = keys.press(key, static_cast<uint64_t>(heardSong), nowSeconds);
            if (result == PlayerKeys::Result::Quit) end(0);
            if (result == PlayerKeys::Result::ShowHelp) {
                helpUntil = now + std::chrono::seconds(10);
                if (windowed) {
                    std::printf("%s\n", playerKeysHelp());
                    std::fflush(stdout);
                } else {
                    terminal.printAbove(playerKeysHelp());
                }
            }
        }
        if (stopSignal() != 0) end(128 + stopSignal());
        if (options.watch && watcher.changed(nowSeconds)) controller->reload();

        const uint64_t played = output.stream.buffer ? output.stream.buffer->bytesPlayed() : 0;
        const uint64_t heard = engineFrames(played / kFrameBytes);
        if (options.hasSeconds) {
            const double elapsed = std::chrono::duration<double>(now - started).count();
            if ((played / kFrameBytes >= deviceRate && heard >= endFrames) ||
                elapsed > 1.0 + options.seconds + kStallGraceSeconds) {
                end(0);
            }
        } else if (!options.hold && !options.watch && static_cast<uint64_t>(heardSong) >= songEnd->end() &&
                   !controller->status().looping) {
            // The song's end has been heard (end(): the largest number until known); a
            // loop that reaches past it repeats until Escape, as every loop does.
            end(0);
        }
        if (stats != nullptr && now - lastStats >= std::chrono::seconds(1)) {
            lastStats += std::chrono::seconds(1);
            writeStats(stats, std::chrono::duration<double>(now - started).count(), output.thread.fillStats(),
                       output.rate, controller->status().aheadBytes);
        }
        if (now - lastDraw < drawInterval) continue;
        const double dt = std::chrono::duration<double>(now - lastDraw).count();
        lastDraw = now;
        LevelMeter::Levels levels;
        meter->read(lastHeard, heard, levels);
        lastHeard = heard;
        int64_t songFrame = 0;
        const bool songHeard = heard > 0 && meter->songFrameAt(heard - 1, songFrame);
        if (songHeard) heardSong = songFrame + 1;
        const PlaybackController::Status state = controller->status();
        // Held at the end, the clock stops there once the device has played the song
        // out (the silenced rest of its last slice is no song time). A song without
        // events holds before it ever ends.
        bool endHeard = false;
        if (state.atEnd) {
            const uint64_t songEndsAt = songEnd->end();
            if (songEndsAt != SongEnd::kNotYet) {
                heardSong = songHeard ? std::min<int64_t>(heardSong, songEndsAt) : songEndsAt;
            }
            endHeard = songEndsAt == SongEnd::kNotYet || static_cast<uint64_t>(heardSong) >= songEndsAt;
        }
        ballistics.update(levels, dt, status);
        status.seconds = static_cast<double>(heardSong) / 44100.0;

        if (state.reloads != reloadsSeen) {
            reloadsSeen = state.reloads;
            reloadedAt = now;
            if (options.watch) watcher.watch(controller->inputFiles());
        }
        if (state.error != shownError) {
            shownError = state.error;
            if (!shownError.empty()) {
                const std::string line = "error: " + shownError;
                if (windowed) {
                    std::fprintf(stderr, "%s\n", line.c_str());
                } else {
                    terminal.printAbove(line.c_str());
                }
            }
        }
        status.info = infoLine(state, controller->paused(), keys.loopMarkText(),
                               now - reloadedAt < std::chrono::seconds(2), endHeard);
        // The whole list went to the terminal; the window has room for a reminder.
        if (windowed && now < helpUntil) status.info = "keys: space <- -> home 0-f s+0-f u r l esc";
        if (windowed) {
            window.draw(status);
        } else {
            terminal.draw(status);
        }
    }
}

}  // namespace doziveda
