// The real-time player: the program's start-up and run loop. In order: the window (or,
// without a display, the terminal), the song's load, the sound set-up with its render
// thread, the start of playback, then a loop that sleeps 1 ms a round, shows the time
// and levels, and ends the process on Escape, after the requested length of sound, or
// on a stop signal. The process ends without stopping the render thread or releasing
// the song, as the program has no use for them any more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doziveda {

struct PlayOptions {
    std::string song;      // empty: the built-in song
    std::string gm;        // --gm
    double seconds = 0.0;  // with hasSeconds: stop after this much of the song's sound
    bool hasSeconds = false;
    float volume = 1.0f;
    // The title shown in the window or the terminal; empty: the song's own name.
    std::string title;
    // Not empty: this song image is played in place of song (a program's own song).
    std::vector<uint8_t> image;
};

// Plays until the end condition; does not return but ends the process with 0 (Escape
// or the length reached) or 128 + the signal. Throws CommandError when the song
// cannot be read or loaded, before any sound starts.
[[noreturn]] void playRealtime(const PlayOptions& options);

}  // namespace doziveda
