// Offline rendering: plays a loaded song from time 0 with playback started, in the
// same slices one call of the block renderer for all frames would give, and hands
// the frames to a sink in chunks.
#pragma once

#include <cstdint>
#include <functional>

namespace doziveda {

class Player;

struct RenderLength {
    bool automatic = true;  // the whole song, as SongEnd decides it
    uint64_t frames = 0;    // when not automatic
};

struct RenderSink {
    // Receives interleaved frames: the 16-bit output, and the same frames as floats
    // before the conversion (the engine's output times the output volume, not
    // clipped again).
    std::function<void(const int16_t* pcm, const float* floats, uint32_t frames)> write;
    // Called now and then with frames done and the expected total: the length asked
    // for, or for a whole song the time of its last event until the render passes it
    // (then 0: the tail's length is not known until it ends).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Renders and returns the number of frames written.
uint64_t renderOffline(Player& player, const RenderLength& length, float outputVolume, const RenderSink& sink);

}  // namespace doziveda
