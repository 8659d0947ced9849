#include "app/player_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/player_keys.h"
#include "authoring/text_format.h"

namespace doziveda {

namespace {

// Shared with the signal handlers, which may only use async-signal-safe calls
// (tcsetattr is one).
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gTerminalHeld = 0;  // gSaved holds the settings to restore
volatile sig_atomic_t gResized = 0;       // SIGWINCH came: read the width again
struct termios gSaved;
struct termios gRaw;

void restoreTerminal() {
    if (gTerminalHeld != 0) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
}

void onStop(int signal) {
    restoreTerminal();
    gTerminalHeld = 0;
    gStopSignal = signal;
}

// Ctrl+Z: give the terminal back, then stop as usual.
void onSuspend(int) {
    const int saved = errno;
    if (gTerminalHeld != 0) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    errno = saved;
}

// Resumed: take the terminal again and catch the next Ctrl+Z.
void onResume(int) {
    const int saved = errno;
    if (gTerminalHeld != 0) tcsetattr(STDIN_FILENO, TCSANOW, &gRaw);
    signal(SIGTSTP, onSuspend);
    errno = saved;
}

void onResize(int) {
    gResized = 1;
}

// Columns of the terminal on standard output; 80 when it does not say.
size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// A bar of width characters filled to position (0..1).
std::string bar(size_t width, float position) {
    const long filled = std::lround(position * static_cast<float>(width));
    std::string text(width, '.');
    for (size_t i = 0; i < width && static_cast<long>(i) < filled; ++i) text[i] = '#';
    return text;
}

}  // namespace

void installStopSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) setHandler(signal, onStop);
}

int stopSignal() {
    return gStopSignal;
}

void PlayerTerminal::open(const std::string& title) {
    std::printf("%s\n", title.c_str());
    statusLine_ = isatty(STDOUT_FILENO) != 0;
    if (statusLine_) {
        columns_ = terminalColumns();
        setHandler(SIGWINCH, onResize);
    }
    // Only in the foreground: a background job touching the terminal would be stopped.
    const bool foreground = isatty(STDIN_FILENO) != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp();
    if (foreground && tcgetattr(STDIN_FILENO, &gSaved) == 0) {
        gRaw = gSaved;
        // Keys one at a time, unechoed; output processing and Ctrl+C stay as they are.
        gRaw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        gRaw.c_cc[VMIN] = 0;
        gRaw.c_cc[VTIME] = 0;
        gTerminalHeld = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &gRaw) == 0) {
            readKeys_ = true;
            setHandler(SIGTSTP, onSuspend);
            setHandler(SIGCONT, onResume);
            std::printf("Press Escape to stop, ? for the keys.\n");
        } else {
            gTerminalHeld = 0;
        }
    }
    std::fflush(stdout);
}

bool PlayerTerminal::escapePressed(int timeoutMs) {
    if (!readKeys_ || gTerminalHeld == 0) {
        poll(nullptr, 0, timeoutMs);
        return false;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) <= 0) return false;
    unsigned char keys[64];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] != 0x1B) continue;
        if (i + 1 < n) {
            // ESC followed by more in the same read: an escape sequence. Skip it up to
            // its final byte (0x40..0x7E after the introducer).
            ++i;
            if (keys[i] == '[' || keys[i] == 'O') {
                while (i + 1 < n && !(keys[i + 1] >= 0x40 && keys[i + 1] <= 0x7E)) ++i;
                ++i;
            }
            continue;
        }
        // ESC last: a lone Escape unless the rest of a sequence follows at once.
        pollfd more{STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, 30) <= 0) return true;
        unsigned char rest[64];
        (void)read(STDIN_FILENO, rest, sizeof rest);
    }
    return false;
}

void PlayerTerminal::pollKeys(int timeoutMs, std::vector<int>& keys) {
    if (!readKeys_ || gTerminalHeld == 0) {
        poll(nullptr, 0, timeoutMs);
        return;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) <= 0) return;
    unsigned char bytes[64];
    ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) return;
    // An Escape last: a lone Escape unless the rest of a sequence follows at once.
    bool lone = false;
    if (bytes[n - 1] == 0x1B) {
        pollfd more{STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, 30) <= 0) {
            lone = true;
        } else {
            const ssize_t m = read(STDIN_FILENO, bytes + n, sizeof bytes - static_cast<size_t>(n));
            if (m > 0) n += m;
        }
    }
    decodeTerminalKeys(bytes, static_cast<size_t>(n), lone, keys);
}

void PlayerTerminal::printAbove(const char* text) {
    if (drawn_) std::printf("\r\033[K");
    std::printf("%s\n", text);
    shownColumns_ = 0;
    std::fflush(stdout);
}

void PlayerTerminal::draw(const PlayStatus& status) {
    if (!statusLine_) return;
    if (gResized != 0) {
        gResized = 0;
        columns_ = terminalColumns();
        // A terminal that rewraps its lines on a resize (most do) has spread a line
        // wider than it is now over more rows, the cursor on the last: back to the
        // first, and clear them all.
        const size_t rows = shownColumns_ > 0 ? (shownColumns_ - 1) / columns_ : 0;
        if (drawn_ && rows > 0) std::printf("\033[%zuA", rows);
        std::printf("\r\033[J");
    }
    const std::string line = terminalStatusLine(status, columns_);
    std::printf("\r%s\033[K", line.c_str());
    std::fflush(stdout);
    drawn_ = true;
    // Its width on the terminal: a UTF-8 character's continuation bytes take none.
    shownColumns_ = 0;
    for (char c : line) shownColumns_ += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
}

std::string terminalStatusLine(const PlayStatus& status, size_t columns) {
    static constexpr char kShades[] = " .:-=+*#%@";  // channel meters, one character each
    const size_t width = columns > 1 ? columns - 1 : 1;
    std::string channels = "[";
    for (int c = 0; c < LevelMeter::kChannels; ++c) {
        const long shade = std::clamp(std::lround(status.channels[c] * 9.0f), 0L, 9L);
        channels += kShades[shade];
    }
    channels += "]";
    // The state on one line: a control character (a newline in a compiler's message)
    // would break it.
    std::string info = status.info;
    for (char& c : info) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    const std::string time = " " + formatSongTime(status.seconds);
    const std::string silent = status.silent ? "  silent" : "";
    // From the most the line shows to the least: master meters of 16, 8, 4 and no
    // characters, then the channels' shades gone too.
    struct Layout {
        size_t meter;
        bool channels;
    };
    static constexpr Layout kLayouts[] = {{16, true}, {8, true}, {4, true}, {0, true}, {0, false}};
    const auto head = [&](const Layout& layout) {
        std::string text = time;
        if (layout.meter > 0) {
            text += "  L " + bar(layout.meter, status.left) + "  R " + bar(layout.meter, status.right);
        }
        if (layout.channels) text += "  " + channels;
        return text + silent;
    };
    // The whole state in the richest layout with the channels that has room for it...
    for (size_t k = 0; k + 1 < std::size(kLayouts); ++k) {
        const std::string text = head(kLayouts[k]);
        if (info.empty() && text.size() <= width) return text;
        if (!info.empty() && text.size() + 2 + info.size() <= width) return text + "  " + info;
    }
    // ...or the richest that leaves it a few words, cut short.
    constexpr size_t kLeastInfo = 16;
    if (!info.empty()) {
        for (const Layout& layout : kLayouts) {
            const std::string text = head(layout);
            if (text.size() + 2 + kLeastInfo <= width) return text + "  " + elided(info, width - text.size() - 2);
        }
    }
    return elided(time + silent + (info.empty() ? "" : "  " + info), width);
}

void PlayerTerminal::finish() {
    if (drawn_) {
        std::printf("\n");
        std::fflush(stdout);
        drawn_ = false;
    }
    if (readKeys_) {
        restoreTerminal();
        gTerminalHeld = 0;
        readKeys_ = false;
    }
}

}  // namespace doziveda
