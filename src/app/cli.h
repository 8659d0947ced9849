// The command line: `doziveda [COMMAND] ...`. Each command lives in its own file
// and adds itself to the CLI11 application; run() parses and dispatches.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace doziveda {

// Runs the program; returns the exit code (0 success, 1 error, 2 usage).
int runCli(int argc, char** argv);

// Each command registers its options and returns the action that runs it.
using CommandAction = std::function<int()>;
void addRenderCommand(CLI::App& app, CommandAction& action);
void addInfoCommand(CLI::App& app, CommandAction& action);
void addDumpCommand(CLI::App& app, CommandAction& action);
void addPlayCommand(CLI::App& app, CommandAction& action);
void addCompileCommand(CLI::App& app, CommandAction& action);
void addDecompileCommand(CLI::App& app, CommandAction& action);
void addServeCommand(CLI::App& app, CommandAction& action);

// `doziveda` without a command: play the built-in song until Escape.
int playBuiltinSong();

}  // namespace doziveda
