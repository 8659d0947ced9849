#include "app/realtime_player.h"

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/play_status.h"
#include "app/player_terminal.h"
#include "app/player_window.h"
#include "app/song_source.h"
#include "audio/block_renderer.h"
#include "audio/level_meter.h"
#include "audio/sdl_sound_device.h"
#include "audio/sound_output.h"

namespace doziveda {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFrameBytes = 4;
// The ring's first second is silence: song frame 0 reaches the device after it.
constexpr uint64_t kLatencyFrames = kStreamBytes / kFrameBytes;
// With a length given, playback also ends this long after it should have, should the
// device stop consuming sound.
constexpr double kStallGraceSeconds = 5.0;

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

void writeStats(std::FILE* file, double seconds, const FillStats& fills) {
    if (file == nullptr) return;
    std::fprintf(file, "%.3f %ld %llu %llu %.1f\n", seconds, residentKib(),
                 static_cast<unsigned long long>(fills.fills), static_cast<unsigned long long>(fills.lateFills),
                 double(fills.longestGapBytes) / double(kFrameBytes) / 44.1);
    std::fflush(file);
}

}  // namespace

void playRealtime(const PlayOptions& options) {
    installStopSignals();
    // The program handles its own stop signals; SDL would turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "doziveda");
    SongInput input = readSongInput(options.song);
    std::FILE* stats = nullptr;
    if (!options.statsPath.empty()) {
        stats = std::fopen(options.statsPath.c_str(), "w");
        if (stats == nullptr) throw CommandError("cannot write the stats file '" + options.statsPath + "'");
        std::fprintf(stats, "# seconds rss_kib fills late_fills longest_gap_ms\n");
    }

    // 1. The window, or the terminal when there is no display.
    PlayerWindow window;
    PlayerTerminal terminal;
    const bool windowed = window.open();
    if (!windowed) terminal.open();

    // 2. The song: the whole synthesiser is built and every sample decoded here.
    std::unique_ptr<LoadedSong> song = loadSong(std::move(input), options.gm);
    auto renderer = std::make_unique<BlockRenderer>();
    renderer->synth = song->player.synth();
    renderer->events = song->player.eventList();
    renderer->outputVolume = options.volume;
    auto meter = std::make_unique<LevelMeter>(*renderer);

    // 3. Sound set-up; from here on only the render thread touches the engine.
    SdlSoundDevice device;
    SoundOutput output;
    const MessageSink show = [&window, windowed](const char* message, const std::string& detail) {
        std::fprintf(stderr, "%s\n", message);
        if (!detail.empty()) std::fprintf(stderr, "  (%s)\n", detail.c_str());
        if (windowed) window.showMessage(message);
    };
    setUpSound(output, device, window.handle(), meter->function(), show);
    if (output.silent) {
        std::fprintf(stderr,
                     "no sound device: the song plays silently; 'doziveda render -o song.wav' writes it to a file\n");
    }

    // 4. Start of playback.
    startPlayback(output, *renderer);
    const Clock::time_point started = Clock::now();

    // The end: the terminal is given back and the device closed (a driver writing to a
    // file completes it); the render thread and the song are left to the process's end.
    const auto end = [&](int code) {
        writeStats(stats, std::chrono::duration<double>(Clock::now() - started).count(), output.thread.fillStats());
        terminal.finish();
        device.close();
        std::fflush(nullptr);
        std::_Exit(code);
    };

    // 5. The run loop.
    const uint64_t endBytes =
        options.hasSeconds
            ? (kLatencyFrames + static_cast<uint64_t>(std::llround(options.seconds * 44100.0))) * kFrameBytes
            : 0;
    const auto drawInterval = std::chrono::milliseconds(windowed ? 33 : 100);
    Clock::time_point lastDraw = started;
    uint64_t lastHeard = 0;
    Clock::time_point lastStats = started;
    MeterBallistics ballistics;
    PlayStatus status;
    status.silent = output.silent;
    for (;;) {
        bool escape = false;
        if (windowed) {
            escape = window.escapePressed();
            SDL_Delay(1);
        } else {
            escape = terminal.escapePressed(1);  // waits 1 ms for a key
        }
        if (escape) end(0);
        if (stopSignal() != 0) end(128 + stopSignal());

        const uint64_t played = output.stream.buffer ? output.stream.buffer->bytesPlayed() : 0;
        const Clock::time_point now = Clock::now();
        if (options.hasSeconds) {
            const double elapsed = std::chrono::duration<double>(now - started).count();
            if (played >= endBytes || elapsed > 1.0 + options.seconds + kStallGraceSeconds) end(0);
        }
        if (stats != nullptr && now - lastStats >= std::chrono::seconds(1)) {
            lastStats += std::chrono::seconds(1);
            writeStats(stats, std::chrono::duration<double>(now - started).count(), output.thread.fillStats());
        }
        if (now - lastDraw < drawInterval) continue;
        const double dt = std::chrono::duration<double>(now - lastDraw).count();
        lastDraw = now;
        const uint64_t playedFrames = played / kFrameBytes;
        const uint64_t heard = playedFrames > kLatencyFrames ? playedFrames - kLatencyFrames : 0;
        LevelMeter::Levels levels;
        meter->read(lastHeard, heard, levels);
        lastHeard = heard;
        ballistics.update(levels, dt, status);
        status.seconds = static_cast<double>(heard) / 44100.0;
        if (windowed) {
            window.draw(status);
        } else {
            terminal.draw(status);
        }
    }
}

}  // namespace doziveda
