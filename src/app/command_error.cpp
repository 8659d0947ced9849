/*
 * Maps failures to exit codes and messages on standard error. Usage errors give 2 with a hint to
 * run --help. Command errors, memory exhaustion and other standard exceptions give 1. Parsing ends
 * with CLI11's own exit code for help or version, and with 2 for bad arguments.
 */
#include "app/command_error.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <new>

namespace doziveda {

int runCommand(const CommandAction& action) {
    try {
        return action();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\nRun with --help for more information.\n", e.what());
        return 2;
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

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& e) {  // --help, --help-all, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the parse message itself; its returned code is ignored so that every usage
        // error exits with 2.
        app.exit(e);
        return 2;
    }
}

}  // namespace doziveda
