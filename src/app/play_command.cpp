// `doziveda play [SONG] [--gm PATH] [--seconds S | --hold] [--volume V | --gain DB]
// [--from TIME] [--loop FROM-TO] [--solo LIST] [--mute LIST] [--watch] [--verbose]`,
// and `doziveda` with no command, which plays the built-in song until Escape.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/listening_options.h"
#include "app/output_gain.h"
#include "app/player_keys.h"
#include "app/realtime_player.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

// Without a sound device, where the song can be heard instead.
constexpr const char* kRenderAdvice = "'doziveda render -o song.wav' writes the song to a file";

// The song at path (empty: the built-in song), read anew for every reload.
SongReader songFile(const std::string& path, const std::string& gm) {
    return [path, gm] { return readSongInput(path, gm); };
}

}  // namespace

void addPlayCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<PlayOptions>();
    auto song = std::make_shared<std::string>();
    auto gain = std::make_shared<OutputGain>();
    CLI::App* play = app.add_subcommand("play", "Play a song through the sound card to its end, or until Escape");
    play->add_option("song", *song, "Song image, song text or Standard MIDI File (default: the built-in song)");
    play->add_option("--gm", options->gm, "General MIDI collection file (SoundFont 2)");
    CLI::Option* seconds =
        play->add_option("--seconds", options->seconds,
                         "Stop after S seconds of the song's sound, with --watch too (default: at the end of the song, "
                         "as render ends it: the last event, then a second of silence; with --watch, only on Escape)")
            ->check(finiteRange(0.0, 24.0 * 3600.0));
    CLI::Option* hold = play->add_flag("--hold", options->hold, "Play on after the end of the song, until Escape");
    seconds->excludes(hold);
    gain->addOptions(*play);
    play->add_flag("-v,--verbose", options->verbose, "Also show the sound library's own messages");
    addListeningOptions(*play, options->listening);
    play->add_flag("--watch", options->watch,
                   "Reload the song whenever it or a file it names is saved, and play on from the same time; "
                   "at the song's end, wait there: a save then plays from the first bar that changed");
    play->get_option("--loop")->excludes(play->get_option("--from"));
    play->add_option("--stats", options->statsPath,
                     "Write a line per second to FILE: seconds, resident KiB, fills, late fills, longest gap (ms), "
                     "KiB of checkpoints made ahead");
    play->callback([&action, options, song, gain, seconds] {
        options->hasSeconds = seconds->count() > 0;
        options->volume = gain->factor();
        options->noDeviceAdvice = kRenderAdvice;
        options->checkpointsAhead = true;
        action = [options, song]() -> int { playRealtime(*options, songFile(*song, options->gm)); };
    });
}

int playBuiltinSong(bool verbose) {
    PlayOptions options;
    options.hold = true;
    options.verbose = verbose;
    options.noDeviceAdvice = kRenderAdvice;
    playRealtime(options, songFile({}, {}));
}

}  // namespace doziveda
