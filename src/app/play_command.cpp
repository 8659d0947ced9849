// `doziveda play [SONG] [--gm PATH] [--seconds S] [--volume V]`, and `doziveda` with no
// command, which plays the built-in song until Escape.
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>

#include "app/cli.h"
#include "app/realtime_player.h"
#include "app/song_source.h"

namespace doziveda {

void addPlayCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* play = app.add_subcommand("play", "Play a song through the sound card until Escape");
    play->add_option("song", options->song, "Song image or song text (default: the built-in song)");
    play->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    CLI::Option* seconds = play->add_option(
        "--seconds", options->seconds, "Stop by itself after S seconds of the song's sound (default: until Escape)");
    play->add_option("--volume", options->volume, "Output volume factor before the 16-bit conversion")
        ->capture_default_str()
        ->check(CLI::Range(0.0f, 16.0f));
    play->add_option("--stats", options->statsPath,
                     "Write a line per second to FILE: seconds, resident KiB, fills, late fills, longest gap (ms)");
    play->callback([&action, options, seconds] {
        options->hasSeconds = seconds->count() > 0;
        action = [options]() -> int {
            if (options->hasSeconds &&
                (!std::isfinite(options->seconds) || options->seconds < 0.0 || options->seconds > 24.0 * 3600.0)) {
                throw CommandError("--seconds must be between 0 and 86400");
            }
            playRealtime(*options);
        };
    });
}

int playBuiltinSong() {
    playRealtime(PlayOptions{});
}

}  // namespace doziveda
