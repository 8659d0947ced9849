// The real-time player: the program's start-up and run loop. In order: the window (or,
// without a display, the terminal), the song's load, the sound set-up with its render
// thread, the start of playback, then a loop that sleeps 1 ms a round, shows the time
// and levels, hands keys to PlayerKeys (seeks, pause, mute and solo, loops, reloads
// through a PlaybackController), with --watch reloads the song when one of its files
// is saved, and ends the process on Escape, at the end of the song (or after the
// requested length of sound), or on a stop signal. With --watch it never ends by
// itself unless a length was given: at the song's end it waits there for a save.
//
// Set-up messages go to stderr; they appear as message boxes too only when the
// program has a window and was not started from a terminal (neither stdin nor stderr
// is one), so that nothing waits for a click behind a command line. The process ends
// without stopping the render thread or releasing the song, as the program has no use
// for them any more.
#pragma once

#include <functional>
#include <string>

#include "app/listening_options.h"
#include "loading/loaded_song.h"

namespace doziveda {

struct PlayOptions {
    std::string gm;        // --gm
    double seconds = 0.0;  // with hasSeconds: stop after this much of the song's sound
    bool hasSeconds = false;
    // Play on after the end of the song, until Escape. Otherwise playback ends where
    // a whole-song render ends (SongEnd): the last event, then a second of silence.
    bool hold = false;
    float volume = 1.0f;
    // The title shown in the window or the terminal; empty: the song's own name.
    std::string title;
    // Appended to the line that says there is no sound device ("no sound device:
    // playing silently; ADVICE"); empty: the line ends there.
    std::string noDeviceAdvice;
    bool verbose = false;  // the sound library's own messages and the set-up's details
    ListeningOptions listening;  // --from, --loop, --solo, --mute
    // Reload on save; Escape only in the player's own window; at the song's end wait
    // there (unless hold) instead of ending.
    bool watch = false;
    // --stats: a file that gets one line per second of playback (see playRealtime).
    std::string statsPath;
    // Make checkpoints ahead once playback starts (CheckpointsAhead), for jumps while
    // composing; a piece that is only listened to leaves the machine idle.
    bool checkpointsAhead = false;
};

// With a stats file, once a second and at the end it appends a line "SECONDS
// RSS_KIB FILLS LATE_FILLS LONGEST_GAP_MS AHEAD_KIB": seconds since the start of
// playback, the process's resident memory, the render thread's fills so far, those
// that came late, the longest the device played between two fills (FillStats) and
// the memory of the checkpoints made ahead (0 without them).
//
// readSong gives the song, at the start and again for every reload: doziveda reads
// a file, compiling a song text (readSongInput), an exported piece returns the image
// it carries.
//
// Plays until the end condition; does not return but ends the process with 0 (Escape,
// the end of the song or the length reached) or 128 + the signal. Throws CommandError when the song
// cannot be read or loaded, and UsageError when --from or --loop starts past the
// song's end, before any sound starts.
using SongReader = std::function<SongInput()>;
[[noreturn]] void playRealtime(const PlayOptions& options, const SongReader& readSong);

}  // namespace doziveda
