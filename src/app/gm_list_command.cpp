// `doziveda gm-list [--gm FILE] [PATTERN]`: the sample names of the General MIDI
// collection (a SoundFont 2 file), quoted as an oscillator's gmSample takes them,
// each with its root note, rate, length and loop, or why it cannot be played.
#include <fnmatch.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "app/cli.h"
#include "authoring/song_format_names.h"
#include "authoring/soundfont.h"
#include "codec/gm_file.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

struct GmListOptions {
    std::string gm;
    std::string pattern;
};

// A glob when the pattern has *, ? or [, otherwise a substring; case-insensitive.
bool matches(const std::string& name, const std::string& pattern) {
    if (pattern.empty()) return true;
    if (pattern.find_first_of("*?[") != std::string::npos) {
        return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    }
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return lower(name).find(lower(pattern)) != std::string::npos;
}

// The name as a TOML string. SoundFont names are bytes: a control character or a
// byte outside ASCII, which no song text can write, shows as '?'.
std::string quotedName(const std::string& name, bool& writable) {
    std::string out = "\"";
    writable = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            out += '?';
            writable = false;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

int runGmList(const GmListOptions& options) {
    const std::string path = findGmCollectionPath(options.gm);
    if (path.empty()) {
        throw CommandError(std::string("no General MIDI collection found: name one with --gm FILE or ") +
                           kGmFileEnvironment);
    }
    SoundFont font;
    try {
        font = SoundFont::read(path);
    } catch (const SoundFontError& e) {
        throw CommandError(e.what());
    }
    std::set<std::string> seen;
    int listed = 0;
    for (const SoundFontSample& sample : font.samples()) {
        const bool first = seen.insert(sample.name).second;
        if (!matches(sample.name, options.pattern)) continue;
        ++listed;
        bool writable = true;
        const std::string name = quotedName(sample.name, writable);
        std::string detail;
        if (!writable) {
            detail = "not playable: a song text cannot write this name";
        } else if (!first) {
            detail = "not playable: an earlier sample has this name, and gmSample takes the first";
        } else if (font.sampleDataOffset() + 2 * uint64_t(sample.end) > SoundFont::kEngineReadBytes) {
            detail = "not playable: beyond the first 4 MiB of the file, all that the engine reads";
        } else {
            try {
                const GmSampleRange range = font.find(sample.name);
                char text[160];
                std::snprintf(text, sizeof text, "root %s, %u Hz, %.2f s%s", noteName(range.rootNote).c_str(),
                              range.sampleRate,
                              range.sampleRate > 0 ? double(range.samples()) / double(range.sampleRate) : 0.0,
                              range.hasLoop ? ", looped" : "");
                detail = text;
            } catch (const SoundFontError& e) {
                // The message names the file and the sample; the reason follows them.
                std::string reason = e.what();
                const std::string prefix = path + ": sample \"" + sample.name + "\" ";
                if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
                detail = "not playable: " + reason;
            }
        }
        std::printf("%-24s %s\n", name.c_str(), detail.c_str());
    }
    if (listed == 0 && !options.pattern.empty()) {
        throw CommandError("no sample name of '" + path + "' matches '" + options.pattern + "'");
    }
    return 0;
}

}  // namespace

void addGmListCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<GmListOptions>();
    CLI::App* list = app.add_subcommand("gm-list", "List the sample names of the General MIDI collection");
    list->add_option("pattern", options->pattern,
                     "Only names containing PATTERN, or matching it when it has * ? or [ (case-insensitive)");
    list->add_option("--gm", options->gm,
                     "General MIDI collection file (SoundFont 2; default: DOZIVEDA_GM_FILE, then the system's)");
    list->footer("Example: doziveda gm-list piano");
    list->callback([&action, options] { action = [options] { return runGmList(*options); }; });
}

}  // namespace doziveda
