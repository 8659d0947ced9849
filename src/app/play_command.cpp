// `doziveda play [SONG] [--gm PATH] [--seconds S | --hold] [--volume V | --gain DB]
// [--from TIME] [--loop FROM-TO] [--solo LIST] [--mute LIST] [--watch] [--verbose]`,
// and `doziveda` with no command, which plays the built-in song until Escape.
#include <CLI/CLI.hpp>
#include <memory>

#include "app/cli.h"
#include "app/output_gain.h"
#include "app/listening_options.h"
#include "app/player_keys.h"
#include "app/realtime_player.h"
#include "app/song_source.h"

namespace doziveda {

void addPlayCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<PlayOptions>();
    auto gain = std::make_shared<OutputGain>();
    CLI::App* play = app.add_subcommand("play", "Play a song through the sound card to its end, or until Escape");
    play->add_option("song", options->song, "Song image, song text or Standard MIDI File (default: the built-in song)");
    play->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    CLI::Option* seconds =
        play->add_option(
                "--seconds", options->seconds,
                "Stop after S seconds of the song's sound (default: at the end of the song, as render ends it: "
                "the last event, then a second of silence)")
            ->check(finiteRange(0.0, 24.0 * 3600.0));
    CLI::Option* hold = play->add_flag("--hold", options->hold, "Play on after the end of the song, until Escape");
    seconds->excludes(hold);
    gain->addOptions(*play);
    play->add_flag("-v,--verbose", options->verbose, "Also show the sound library's own messages");
    addListeningOptions(*play, options->listening);
    play->add_flag("--watch", options->watch,
                   "Reload the song whenever it or a file it names is saved, and play on from the same time");
    play->get_option("--loop")->excludes(play->get_option("--from"));
    play->add_option("--stats", options->statsPath,
                     "Write a line per second to FILE: seconds, resident KiB, fills, late fills, longest gap (ms)");
    play->callback([&action, options, gain, seconds] {
        options->hasSeconds = seconds->count() > 0;
        options->volume = gain->factor();
        action = [options]() -> int { playRealtime(*options); };
    });
}

int playBuiltinSong(bool verbose) {
    PlayOptions options;
    options.hold = true;
    options.verbose = verbose;
    playRealtime(options);
}

}  // namespace doziveda
