// Placeholder until the real-time player exists.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace doziveda {

void addPlayCommand(CLI::App& app, CommandAction& action) {
    CLI::App* play = app.add_subcommand("play", "Play a song through the sound card until Escape");
    play->callback([&action] { action = [] { return playBuiltinSong(); }; });
}

int playBuiltinSong() {
    std::fprintf(stderr,
                 "doziveda: real-time playback is not built yet; use 'doziveda render -o song.wav' to hear a song\n");
    return 1;
}

}  // namespace doziveda
