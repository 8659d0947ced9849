// PlayerTerminal: the player without a display. It prints the title, keeps one status
// line up to date (time and level meters) when the output is a terminal, and reads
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
};

// Signals that end playback: SIGINT, SIGTERM, SIGHUP, SIGQUIT. Their handlers restore
// the terminal at once (when PlayerTerminal holds it) and record the signal.
void installStopSignals();
// The signal that asked to stop, or 0.
int stopSignal();

}  // namespace doziveda
