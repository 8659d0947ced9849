// Entry point of doziveda-player, the program `doziveda export` copies to make a
// piece: it plays the song appended to it (SongProgram) as `doziveda` with no
// command plays the built-in song, in a small window or the terminal, on after the
// song's end until Escape. It holds the engine, the sound output, the window and
// terminal player and the song's codecs, and nothing of the song toolchain or the
// server; it takes no commands and no options but --help and --version.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/player_keys.h"
#include "app/realtime_player.h"
#include "app/song_program.h"
#include "loading/command_error.h"

#ifndef DOZIVEDA_VERSION
#define DOZIVEDA_VERSION "0.0.0"
#endif

namespace doziveda {

namespace {

// Anything but --help and --version is a usage error (exit code 2), named in the
// order given: a command such as `PIECE render -o x.wav` is not silently ignored.
int playCarriedSong(int argc, char** argv, SongProgram song) {
    const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "piece";
    CLI::App app{"\"" + song.title +
                     "\": a piece of music, made with doziveda " DOZIVEDA_VERSION
                     ".\n"
                     "It plays in a small window, or in the terminal without a display, and stays on\n"
                     "after the song's end until Escape is pressed. It has no commands: it neither\n"
                     "renders nor exports its song (doziveda does both, from the song itself).",
                 name};
    app.set_version_flag("--version", "\"" + song.title + "\", doziveda " DOZIVEDA_VERSION);
    app.allow_extras();
    app.footer(playerKeysHelp());
    if (const std::optional<int> ended = parseCommandLine(app, argc, argv)) return *ended;
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        std::string list;
        for (const std::string& extra : extras) list += (list.empty() ? "" : " ") + extra;
        return runCommand([&list]() -> int { throw UsageError("The following arguments were not expected: " + list); });
    }

    PlayOptions options;
    options.hold = true;
    options.title = std::move(song.title);
    const std::vector<uint8_t> image = std::move(song.image);
    return runCommand([&options, &image]() -> int {
        playRealtime(options, [&image] {
            SongInput input;
            input.image = image;
            input.name = "the song this program carries";
            return input;
        });
    });
}

}  // namespace

}  // namespace doziveda

int main(int argc, char** argv) {
    using namespace doziveda;
    // The song must be intact: a damaged one is refused before any window or sound.
    std::optional<SongProgram> carried;
    const int checked = runCommand([&carried] {
        carried = readSongProgram("/proc/self/exe");
        return 0;
    });
    if (checked != 0) return checked;
    if (!carried) {
        std::fprintf(stderr,
                     "error: this program carries no song: it is the player that `doziveda export SONG -o PIECE` "
                     "copies\n");
        return 1;
    }
    return playCarriedSong(argc, argv, std::move(*carried));
}
