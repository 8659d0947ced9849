// How a command fails, shared by doziveda and the player of exported pieces: a
// CommandError is a failure the user can act on (exit code 1), a UsageError an
// option value or combination the command cannot use (exit code 2). runCommand
// turns either into its message on stderr and its exit code; parseCommandLine does
// the same for what CLI11 finds.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace doziveda {

// A failure the user can act on (bad song, unreadable or unwritable file). The
// program prints "error: <message>" and exits with 1.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// An option value, or a combination of options, that a command cannot use, found
// after CLI11's own checks: reported as CLI11's own are, with exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command's work, returning its exit code.
using CommandAction = std::function<int()>;

// Runs action, turning its failures into one line on stderr, "error: ...", and exit
// code 1 (2, with a hint to --help, for a usage error).
int runCommand(const CommandAction& action);

// Parses the command line into app: nullopt to go on, else the exit code when the
// parse ends the program (0 after --help or --version, 2 after a usage error,
// reported as runCommand reports a UsageError; an option of one value given twice
// is named as such).
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace doziveda
