// The real-time player: the program's start-up and run loop. In order: the window (or,
// without a display, the terminal), the song's load, the sound set-up with its render
// thread, the start of playback, then a loop that sleeps 1 ms a round, shows the time
// and levels, hands keys to PlayerKeys (seeks, pause, mute and solo, loops, reloads
// through a PlaybackController), with --watch reloads the song when one of its files
// is saved, and ends the process on Escape, after the requested length of sound, or
// on a stop signal. The process ends without stopping the render thread or releasing
// the song, as the program has no use for them any more.
#pragma once

#include <string>

#include "app/listening_options.h"

namespace doziveda {

struct PlayOptions {
    std::string song;      // empty: the built-in song
    std::string gm;        // --gm
    double seconds = 0.0;  // with hasSeconds: stop after this much of the song's sound
    bool hasSeconds = false;
    float volume = 1.0f;
    ListeningOptions listening;  // --from, --loop, --solo, --mute
    bool watch = false;          // reload on save; Escape only in the player's own window
};

// Plays until the end condition; does not return but ends the process with 0 (Escape
// or the length reached) or 128 + the signal. Throws CommandError when the song
// cannot be read or loaded, before any sound starts.
[[noreturn]] void playRealtime(const PlayOptions& options);

}  // namespace doziveda
