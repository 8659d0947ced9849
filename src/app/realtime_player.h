// The real-time player: the program's start-up and run loop. In order: the window (or,
// without a display, the terminal), the song's load, the sound set-up with its render
// thread, the start of playback, then a loop that sleeps 1 ms a round, shows the time
// and levels, and ends the process on Escape, after the requested length of sound, or
// on a stop signal. The process ends without stopping the render thread or releasing
// the song, as the program has no use for them any more.
#pragma once

#include <string>

namespace doziveda {

struct PlayOptions {
    std::string song;      // empty: the built-in song
    std::string gm;        // --gm
    double seconds = 0.0;  // with hasSeconds: stop after this much of the song's sound
    bool hasSeconds = false;
    float volume = 1.0f;
    // --stats: a file that gets one line per second of playback (see playRealtime).
    std::string statsPath;
};

// With a stats file, once a second and at the end it appends a line "SECONDS
// RSS_KIB FILLS LATE_FILLS LONGEST_GAP_MS": seconds since the start of playback, the
// process's resident memory, the render thread's fills so far, those that came late
// and the longest the device played between two fills (FillStats).
//
// Plays until the end condition; does not return but ends the process with 0 (Escape
// or the length reached) or 128 + the signal. Throws CommandError when the song
// cannot be read or loaded, before any sound starts.
[[noreturn]] void playRealtime(const PlayOptions& options);

}  // namespace doziveda
