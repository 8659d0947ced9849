#include "app/cli.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include <CLI/CLI.hpp>

#include "app/realtime_player.h"
#include "app/song_program.h"
#include "app/song_source.h"

#ifndef DOZIVEDA_VERSION
#define DOZIVEDA_VERSION "0.0.0"
#endif

namespace doziveda {

namespace {

// Runs a command, turning its failures into one line on stderr and exit code 1.
int runAction(const CommandAction& action) {
    try {
        return action();
    } catch (const CommandError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "error: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

// A program written by `doziveda export`: it plays the song it carries as `doziveda`
// plays the built-in song, and takes no arguments but --help and --version.
int runSongProgram(int argc, char** argv, SongProgram song) {
    const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "piece";
    CLI::App app{"\"" + song.title +
                     "\": a piece of music. It plays in a small window, or in the terminal without a display,\n"
                     "until Escape is pressed. Made with doziveda " DOZIVEDA_VERSION ".",
                 name};
    app.set_version_flag("--version", "\"" + song.title + "\", doziveda " DOZIVEDA_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    PlayOptions options;
    options.title = std::move(song.title);
    options.image = std::move(song.image);
    return runAction([&options]() -> int { playRealtime(options); });
}

}  // namespace

int runCli(int argc, char** argv) {
    // A program that carries a song of its own plays it; one whose song is damaged
    // says so rather than playing something else.
    std::optional<SongProgram> carried;
    const int checked = runAction([&carried] {
        carried = readSongProgram("/proc/self/exe");
        return 0;
    });
    if (checked != 0) return checked;
    if (carried) return runSongProgram(argc, argv, std::move(*carried));

    CLI::App app{"doziveda: a self-contained executable piece of music.\n"
                 "Without a command it plays its built-in song until Escape is pressed.",
                 "doziveda"};
    app.set_version_flag("--version", "doziveda " DOZIVEDA_VERSION);
    app.require_subcommand(0, 1);
    app.fallthrough(false);
    CommandAction action;
    addPlayCommand(app, action);
    addRenderCommand(app, action);
    addInfoCommand(app, action);
    addDumpCommand(app, action);
    addCompileCommand(app, action);
    addDecompileCommand(app, action);
    addExportCommand(app, action);
    addGmListCommand(app, action);
    addArrangeCommand(app, action);
    for (CLI::App* command : app.get_subcommands({})) {
        command->set_version_flag("--version", "doziveda " DOZIVEDA_VERSION);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    if (!action) action = playBuiltinSong;
    return runAction(action);
}

}  // namespace doziveda
