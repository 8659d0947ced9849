#include "loading/command_error.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace doziveda {

namespace {

// An option of one value given more than once in the parsed command line (CLI11
// keeps every value it was given), or null.
const CLI::Option* repeatedOption(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw) continue;
        const int most = std::max(option->get_items_expected_max(), 1);
        if (option->count() > static_cast<size_t>(most)) return option;
    }
    for (const CLI::App* command : app.get_subcommands()) {
        if (const CLI::Option* option = repeatedOption(*command)) return option;
    }
    return nullptr;
}

// A usage error as the program reports it: "error: ..." and a hint to --help.
std::string usageMessage(const std::string& what) {
    return "error: " + what + "\nRun with --help for more information.\n";
}

// CLI11's own usage errors in the same form; an option given twice is named in our
// words rather than CLI11's count of arguments.
std::string parseFailureMessage(const CLI::App* app, const CLI::Error& error) {
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (const CLI::Option* option = repeatedOption(*app)) {
            return usageMessage(option->get_name() + " given more than once");
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 lists the extra arguments last first; name them as they were typed.
        const std::vector<std::string> remaining = app->remaining(true);
        std::string extras;
        for (const std::string& argument : remaining) extras += " " + argument;
        if (remaining.size() == 1) return usageMessage("The following argument was not expected:" + extras);
        if (!remaining.empty()) return usageMessage("The following arguments were not expected:" + extras);
    }
    return usageMessage(error.what());
}

}  // namespace

int runCommand(const CommandAction& action) {
    try {
        return action();
    } catch (const UsageError& e) {
        std::fputs(usageMessage(e.what()).c_str(), stderr);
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
    app.failure_message(parseFailureMessage);
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& e) {  // --help, --help-all, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
}

}  // namespace doziveda
