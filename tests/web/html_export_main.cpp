// html_export_tool: writes a song as a self-contained HTML file through
// writeHtmlExport, for the browser tests (the program's own command for it is
// separate).
//
//   html_export_tool [SONG] -o OUT.html [--title TITLE]   (no SONG: the built-in song)
#include <cstdio>
#include <exception>
#include <string>

#include "app/html_export.h"
#include "loading/song_source.h"

int main(int argc, char** argv) {
    std::string song;
    std::string output;
    std::string title = "Built-in song";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--title") && i + 1 < argc) {
            (arg == "-o" ? output : title) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && song.empty()) {
            song = arg;
        } else {
            std::fprintf(stderr, "usage: html_export_tool [SONG] -o OUT.html [--title TITLE]\n");
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "usage: html_export_tool [SONG] -o OUT.html [--title TITLE]\n");
        return 2;
    }
    try {
        doziveda::writeHtmlExport(doziveda::readSongInput(song).image, title, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
