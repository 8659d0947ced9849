/*
 * Builds the command-line application, lets each command register its options, and hands the
 * parsed choice to runCommand. Every add*Command call attaches a callback that CLI11 runs only for
 * the command actually given, and that callback stores the command's work in the shared action.
 * parseCommandLine ends the run early for help, version or a usage error. An action still empty
 * after parsing means no command was named, and the built-in song plays instead.
 */
#include "app/cli.h"

#include <cstdio>
#include <optional>

#include <CLI/CLI.hpp>

#include "app/player_keys.h"

#ifndef DOZIVEDA_VERSION
// The version string the --version flags print when the build defines none.
#define DOZIVEDA_VERSION "0.0.0"
#endif

namespace doziveda {

// The check is written negated so that NaN fails it: every comparison with NaN is false. For low
// -60 and high 12, "nan" parses, both comparisons are false, and the text is refused. An empty
// returned string is CLI11's sign that the value passed.
CLI::Validator finiteRange(double low, double high) {
    char description[64];
    // %g keeps the range short in --help, e.g. "NUMBER in [-60 - 12]".
    std::snprintf(description, sizeof description, "NUMBER in [%g - %g]", low, high);
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return "'" + text + "' is not a number";
            if (!(value >= low && value <= high)) {
                char range[64];
                std::snprintf(range, sizeof range, "%g to %g", low, high);
                return "Value " + text + " not in range " + range;
            }
            return std::string();
        },
        description);
}

// Each command is indented two spaces and its description six, on the following line. An empty
// list yields the heading alone.
std::string examples(std::initializer_list<std::pair<const char*, const char*>> lines) {
    std::string text = "Examples:";
    for (const auto& [command, what] : lines) {
        text += "\n  ";
        text += command;
        text += "\n      ";
        text += what;
    }
    return text;
}

namespace {

// The end of each --help: command lines to copy.
void addExamples(CLI::App& app) {
    app.footer(examples({
        {"doziveda", "plays the built-in song until Escape"},
        {"doziveda play song.toml", "plays a song text to its end"},
        {"doziveda render -o doziveda.wav", "writes the built-in song to a file"},
    }));
    // The play footer puts the player's key help first, then a blank line, then its examples.
    app.get_subcommand("play")->footer(std::string(playerKeysHelp()) + "\n\n" + examples({
        {"doziveda play song.toml", "plays a song text to its end (Escape stops it sooner)"},
        {"doziveda play --hold --gain -6", "the built-in song 6 dB down, on until Escape"},
        {"SDL_AUDIODRIVER=disk doziveda play song.bin --seconds 10", "10 s through SDL's disk driver, into a file"},
    }));
    app.get_subcommand("render")->footer(examples({
        {"doziveda render -o doziveda.wav", "the built-in song, whole, to a WAV file"},
        {"doziveda render song.toml --seconds 20 --gain -3 -o song.flac", "the first 20 s of a song text, 3 dB down"},
        {"doziveda render song.bin -o - --type wav | aplay", "to a player through a pipe"},
    }));
    app.get_subcommand("info")->footer(examples({
        {"doziveda info", "what the built-in song holds"},
        {"doziveda info song.bin --json", "the same for a song image, for scripts"},
    }));
    app.get_subcommand("dump")->footer(examples({
        {"doziveda dump song.bin | less", "every parameter, event and sample length of a song image"},
        {"diff <(doziveda dump a.bin) <(doziveda dump b.bin)", "what differs between two songs"},
    }));
    app.get_subcommand("compile")->footer(examples({
        {"doziveda compile song.toml -o song.bin", "a song text into a song image"},
        {"doziveda compile song.toml -o song.bin --presets my-presets",
         "the same, with presets from my-presets/ first"},
    }));
    app.get_subcommand("decompile")
        ->footer(examples({
            {"doziveda decompile -o doziveda.toml", "the built-in song as a song text, its samples beside it"},
            {"doziveda decompile song.bin -o song.toml --midi song.mid", "a song image, its notes also as a MIDI file"},
        }));
    app.get_subcommand("gm-list")->footer(examples({
        {"doziveda gm-list piano", "the collection's samples whose names contain 'piano'"},
        {"doziveda gm-list --gm /usr/share/sounds/sf2/FluidR3_GM.sf2 '*C4'",
         "names ending in C4, from another collection"},
    }));
    app.get_subcommand("serve")->footer(examples({
        {"doziveda serve", "the web player at http://127.0.0.1:8080/"},
        {"doziveda serve --port 0", "the same on any free port (the address is printed)"},
    }));
    app.get_subcommand("arrange")->footer(examples({
        {"doziveda arrange tune.mid -o tune.toml", "a MIDI file as a song text, ready to edit"},
        {"doziveda play tune.mid", "the same arrangement, played at once"},
    }));
}

}  // namespace

int runCli(int argc, char** argv) {
    CLI::App app{"doziveda: a self-contained executable piece of music.\n"
                 "Without a command it plays its built-in song until Escape is pressed.",
                 "doziveda"};
    app.set_version_flag("--version", "doziveda " DOZIVEDA_VERSION);
    // Zero or one command, so the bare `doziveda` is allowed and plays the built-in song.
    app.require_subcommand(0, 1);
    // Options a command does not know are not passed up to the main application, so the top-level
    // -v only counts before the command name.
    app.fallthrough(false);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "Without a command: also show the sound library's own messages");
    // Starts empty; only the callback of the command CLI11 parsed assigns it.
    CommandAction action;
    addPlayCommand(app, action);
    addLiveCommand(app, action);
    addRenderCommand(app, action);
    addInfoCommand(app, action);
    addDumpCommand(app, action);
    addCompileCommand(app, action);
    addDecompileCommand(app, action);
    addExportCommand(app, action);
    addGmListCommand(app, action);
    addArrangeCommand(app, action);
    addServeCommand(app, action);
    // CLI11 keeps a version flag per application, so each command needs its own for `doziveda play
    // --version` to work.
    for (CLI::App* command : app.get_subcommands({})) {
        command->set_version_flag("--version", "doziveda " DOZIVEDA_VERSION);
    }
    // Looks the commands up by name, so it must come after every add*Command call above.
    addExamples(app);
    if (const std::optional<int> ended = parseCommandLine(app, argc, argv)) return *ended;
    // verbose is read only now, after parsing has set it.
    if (!action) return runCommand([verbose] { return playBuiltinSong(verbose); });
    return runCommand(action);
}

}  // namespace doziveda
