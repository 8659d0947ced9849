// doziveda_songc: the song compiler alone, for the build. It turns the built-in
// song's text into its image before the program exists, so the program can embed
// the image without being needed to build itself. It is `doziveda compile` without
// the platform layer: the same compiler, so the same image.
//   doziveda_songc SONG.toml -o SONG.bin [--presets DIR]...
// Errors are one line on stderr and exit 1 (a wrong command line exits 2); nothing
// is written on failure.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "authoring/song_compiler.h"

namespace {

constexpr const char* kUsage =
    "usage: doziveda_songc SONG.toml -o SONG.bin [--presets DIR]...\n"
    "  -o SONG.bin      the song image to write (required)\n"
    "  --presets DIR    a folder searched for preset files (default: none beyond the song's own)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string input;
    std::string output;
    doziveda::SongCompileOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--presets" && i + 1 < argc) {
            options.presetDirs.emplace_back(argv[++i]);
        } else if (input.empty() && !arg.empty() && arg[0] != '-') {
            input = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string temporary = output + ".tmp";
    try {
        const doziveda::CompiledSong song = doziveda::compileSongFile(input, options);
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(song.image.data()),
                       static_cast<std::streamsize>(song.image.size()));
            file.close();
            if (!file) throw std::runtime_error("cannot write " + temporary);
        }
        std::filesystem::rename(temporary, output);
        std::printf("%s: %u events, %zu bytes, largest timing error %.3f ms\n", input.c_str(), song.report.events,
                    song.image.size(), song.report.largestTimingErrorMs);
    } catch (const std::exception& error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        std::fprintf(stderr, "doziveda_songc: %s\n", error.what());
        return 1;
    }
    return 0;
}
