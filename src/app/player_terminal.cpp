#include "app/player_terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/player_keys.h"

namespace doziveda {

namespace {

// Shared with the signal handlers, which may only use async-signal-safe calls
// (tcsetattr is one).
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gTerminalHeld = 0;  // gSaved holds the settings to restore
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

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// A bar of width characters filled to position (0..1).
void bar(char* out, int width, float position) {
    const int filled = static_cast<int>(std::lround(position * static_cast<float>(width)));
    for (int i = 0; i < width; ++i) out[i] = i < filled ? '#' : '.';
    out[width] = '\0';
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
    std::fflush(stdout);
}

void PlayerTerminal::draw(const PlayStatus& status) {
    if (!statusLine_) return;
    static constexpr char kShades[] = " .:-=+*#%@";  // channel meters, one character each
    char left[17];
    char right[17];
    bar(left, 16, status.left);
    bar(right, 16, status.right);
    char channels[LevelMeter::kChannels + 1];
    for (int c = 0; c < LevelMeter::kChannels; ++c) {
        int shade = static_cast<int>(std::lround(status.channels[c] * 9.0f));
        if (shade < 0) shade = 0;
        if (shade > 9) shade = 9;
        channels[c] = kShades[shade];
    }
    channels[LevelMeter::kChannels] = '\0';
    const long tenths = std::lround(status.seconds * 10.0);  // to the nearest tenth, carried into the minutes
    std::printf("\r %ld:%02ld.%ld  L %s  R %s  [%s]%s%s%s\033[K", tenths / 600, (tenths / 10) % 60, tenths % 10, left,
                right, channels, status.silent ? "  silent" : "", status.info.empty() ? "" : "  ", status.info.c_str());
    std::fflush(stdout);
    drawn_ = true;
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
