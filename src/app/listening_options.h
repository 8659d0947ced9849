// Listening options shared by `play` and `render`: where to start (--from), a range
// to repeat (--loop), and which channels to hear (--solo, --mute). Times are given
// in seconds ("75.5"), minutes and seconds ("1:15.5") or bars ("bar:33", from the
// song text's bpm and beats_per_bar); every position lands on the 256-frame slice
// grid, rounded down. Channel numbers are the engine's, 0 to 15.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/mute_mask.h"

namespace CLI {
class App;
}

namespace doziveda {

// A song's metre as its text gives it; bpm 0 when it gives none.
struct SongMetre {
    double bpm = 0.0;
    int beatsPerBar = 4;

    bool known() const { return bpm > 0.0; }
    // One bar in frames at 44100 Hz (not rounded).
    double barFrames() const { return static_cast<double>(beatsPerBar) * 60.0 / bpm * 44100.0; }
    // The first frame of the bar that holds frame (bar N starts where bar:N puts it:
    // (N - 1) bars, rounded to a frame); without a tempo, of the whole second.
    uint64_t barStart(uint64_t frame) const;
};

// As written on the command line; empty when not given.
struct ListeningOptions {
    std::string from;
    std::string loop;
    std::string solo;
    std::string mute;
};

// The options resolved against the song: frames on the slice grid.
struct Listening {
    uint64_t fromFrame = 0;
    bool loop = false;
    uint64_t loopFrom = 0;
    uint64_t loopTo = 0;    // after loopFrom
    uint32_t muteMask = 0;  // bit n: channel n muted, from solo and mute
    uint32_t solo = 0;      // as given
    uint32_t mute = 0;
};

// Adds --from, --loop, --solo and --mute to a command.
void addListeningOptions(CLI::App& command, ListeningOptions& options);

// Each throws UsageError naming the option when the text does not parse, or names
// a bar of a song without a tempo.
uint64_t parseSongTime(std::string_view text, const SongMetre& metre, std::string_view option);
uint32_t parseChannelList(std::string_view text, std::string_view option);
Listening resolveListening(const ListeningOptions& options, const SongMetre& metre);

// The frame rounded down to the slice grid.
uint64_t onSliceGrid(uint64_t frame);

// "1:15.5" for a song frame.
std::string formatSongTime(uint64_t frame);

}  // namespace doziveda
