// The terminal's status line fitted to the terminal's width: never as wide as the
// terminal (a line that reaches its last column may wrap, and a wrapped status line
// scrolls the terminal at every redraw), the whole state where the meters can make
// room for it, a long error cut short.
#include "app/player_terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace doziveda {
namespace {

TEST(TerminalStatusLine, FitsTheWidthAndGivesTheStateRoomFirst) {
    const std::string error =
        "error: groove.toml:12:11: Error while parsing table header: expected ']', saw '\\n' (and the rest of a "
        "message long enough for no terminal)";
    const struct Case {
        const char* name;
        size_t columns;
        std::string info;
        size_t meter;  // the master meters' width the line has, 0 for none
        bool whole;    // the state is there in full (otherwise cut short with "...")
    } cases[] = {
        {"nothing to say", 80, "", 16, true},
        {"a short state beside full meters", 80, "mute 1", 16, true},
        {"smaller meters for a longer state", 80, "mute 1  loop 0:08.0-0:12.0", 8, true},
        {"smaller still", 80, "solo 3  mute 1  loop 0:08.0-0:12.0", 4, true},
        {"none at all", 80, "solo 3  mute 1  loop 0:08.0-0:12.0  reloaded", 0, true},
        {"an error never fits: cut short", 80, error, 8, false},
        {"an error in a wide terminal", 150, error, 16, false},
        {"a narrow terminal: no master meters", 50, "paused  at the end", 0, true},
        {"a very narrow one: the time and the state's start", 30, error, 0, false},
        {"a wide one has room for everything", 300, error, 16, true},
    };
    PlayStatus status;
    status.seconds = 352768.0 / 44100.0;  // bar 5 at 120 bpm on the slice grid
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status.info = c.info;
        const std::string line = terminalStatusLine(status, c.columns);
        EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_EQ(line.rfind(" 0:08.0", 0), 0u) << line;
        if (c.meter > 0) {
            EXPECT_NE(line.find("  L " + std::string(c.meter, '.') + "  R " + std::string(c.meter, '.') + "  ["),
                      std::string::npos)
                << line;
        } else {
            EXPECT_EQ(line.find("  L "), std::string::npos) << line;
        }
        if (c.info.empty()) continue;
        if (c.whole) {
            EXPECT_EQ(line.substr(line.size() - c.info.size()), c.info) << line;
        } else {
            EXPECT_EQ(line.substr(line.size() - 3), "...") << line;
            EXPECT_NE(line.find("  error: groove.to"), std::string::npos) << line;
        }
    }
}

TEST(TerminalStatusLine, KeepsToOneLineWhateverTheState) {
    PlayStatus status;
    status.info = "error: a.toml:1:2: two\nlines\tand a tab";
    status.silent = true;
    const std::string line = terminalStatusLine(status, 200);
    EXPECT_EQ(line.find_first_of("\n\t\r"), std::string::npos) << line;
    EXPECT_NE(line.find("  silent  error: a.toml:1:2: two lines and a tab"), std::string::npos) << line;
    // Terminals too narrow for anything still get a line that does not wrap.
    for (size_t columns : {0u, 1u, 2u, 5u, 9u}) {
        EXPECT_LT(terminalStatusLine(status, columns).size(), std::max<size_t>(columns, 2)) << columns;
    }
}

TEST(Elided, CutsShortWithAnEllipsisNeverInsideACharacter) {
    const struct Case {
        std::string text;
        size_t width;
        std::string want;
    } cases[] = {
        {"reloaded", 8, "reloaded"},
        {"reloaded", 7, "relo..."},
        {"caf\xc3\xa9 au lait", 7, "caf..."},  // the cut would split the two bytes of the e
        {"anything", 2, ".."},
    };
    for (const Case& c : cases) EXPECT_EQ(elided(c.text, c.width), c.want) << c.text << " in " << c.width;
}

}  // namespace
}  // namespace doziveda
