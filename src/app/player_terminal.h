// PlayerTerminal: the player without a display. It prints the title, keeps one status
// line up to date (time and level meters) when the output is a terminal, fitted to
// the terminal's width as it is and as it is resized (the line never wraps), and reads
// Escape from the terminal in non-canonical mode when the input is one. The terminal
// is restored on every way out: Escape, a signal (Ctrl+C, SIGTERM, SIGHUP), and a stop
// with Ctrl+Z (raw again on resume). Without a terminal on the input it only waits.
#pragma once

#include <string>
#include <vector>

#include "app/play_status.h"

namespace doziveda {

class PlayerTerminal {
public:
    PlayerTerminal() = default;
    ~PlayerTerminal() { finish(); }

    // Prints the song's name and takes over the terminal.
    void open(const std::string& title);

    // Waits up to timeoutMs for input; true when a lone Escape arrived (an escape
    // sequence such as an arrow key is not one).
    bool escapePressed(int timeoutMs);
    // Waits up to timeoutMs for input and appends the keys that came (see
    // player_keys.h for their codes; Escape is kKeyEscape).
    void pollKeys(int timeoutMs, std::vector<int>& keys);
    // Prints lines above the status line.
    void printAbove(const char* text);

    void draw(const PlayStatus& status);

    // Ends the status line and restores the terminal; safe to call more than once.
    void finish();

    PlayerTerminal(const PlayerTerminal&) = delete;
    PlayerTerminal& operator=(const PlayerTerminal&) = delete;

private:
    bool readKeys_ = false;    // stdin is a terminal in non-canonical mode
    bool statusLine_ = false;  // stdout is a terminal
    bool drawn_ = false;
    size_t columns_ = 80;      // the terminal's width, read again after a resize
    size_t shownColumns_ = 0;  // the width of the status line last drawn
};

// The status line for a terminal of columns characters, at most columns - 1 long (a
// line that reaches the last column may wrap): the time, the master meters, a
// shade per channel, then the state. Where the whole state does not fit, the meters
// shrink; where it still does not, it is cut short with "..." (a long error is
// printed in full above the line).
std::string terminalStatusLine(const PlayStatus& status, size_t columns);

// Signals that end playback: SIGINT, SIGTERM, SIGHUP, SIGQUIT. Their handlers restore
// the terminal at once (when PlayerTerminal holds it) and record the signal.
void installStopSignals();
// The signal that asked to stop, or 0.
int stopSignal();

}  // namespace doziveda
