// The command line: `doziveda [COMMAND] ...`. Each command lives in its own file
// and adds itself to the CLI11 application; run() parses and dispatches.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "loading/command_error.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace doziveda {

// A number within low..high; unlike CLI::Range it refuses NaN.
CLI::Validator finiteRange(double low, double high);

// The end of a command's --help: a few example command lines, each with what it does.
std::string examples(std::initializer_list<std::pair<const char*, const char*>> lines);

// Runs the program; returns the exit code (0 success, 1 error, 2 usage).
int runCli(int argc, char** argv);

// Each command registers its options and returns the action that runs it.
void addRenderCommand(CLI::App& app, CommandAction& action);
void addInfoCommand(CLI::App& app, CommandAction& action);
void addDumpCommand(CLI::App& app, CommandAction& action);
void addPlayCommand(CLI::App& app, CommandAction& action);
void addCompileCommand(CLI::App& app, CommandAction& action);
void addDecompileCommand(CLI::App& app, CommandAction& action);
void addExportCommand(CLI::App& app, CommandAction& action);
void addGmListCommand(CLI::App& app, CommandAction& action);
void addArrangeCommand(CLI::App& app, CommandAction& action);
void addServeCommand(CLI::App& app, CommandAction& action);
void addLiveCommand(CLI::App& app, CommandAction& action);

// `doziveda` without a command: play the built-in song until Escape; verbose shows
// the sound library's own messages, as `play --verbose` does.
int playBuiltinSong(bool verbose);

}  // namespace doziveda
