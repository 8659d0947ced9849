#include "app/cli.h"

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "app/song_source.h"

#ifndef DOZIVEDA_VERSION
#define DOZIVEDA_VERSION "0.0.0"
#endif

namespace doziveda {

int runCli(int argc, char** argv) {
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
    addServeCommand(app, action);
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
    try {
        if (!action) return playBuiltinSong();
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

}  // namespace doziveda
