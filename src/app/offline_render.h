// Offline rendering: plays a loaded song from time 0 with playback started, in the
// same slices one call of the block renderer for all frames would give (its last
// slice short when the length is not a multiple of 256 frames), and hands the frames
// to a sink in chunks. A plan may start it later (the song is moved there by a
// Seeker; the render is then whole slices cut at the length asked for, so its frames
// are those of the render from 0 to the last), mute channels, or repeat a range, each
// pass from a snapshot of the range's start.
#pragma once

#include <cstdint>
#include <functional>

namespace doziveda {

class Player;
struct Listening;
struct ListeningOptions;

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

struct RenderPlan {
    uint64_t fromFrame = 0;  // on the slice grid
    uint32_t muteMask = 0;   // bit n: channel n muted
    // With loop, passes times the range [loopFrom, loopTo) (slice grid) and the
    // length is not used.
    bool loop = false;
    uint64_t loopFrom = 0;
    uint64_t loopTo = 0;
    uint32_t passes = 1;
};

// Renders and returns the number of frames written. With an automatic length and a
// later start, the render ends where the render from 0 ends (counting the silence
// from the start frame on).
uint64_t renderOffline(Player& player, const RenderLength& length, float outputVolume, const RenderSink& sink,
                       const RenderPlan& plan = {});

// The length of the whole render from time 0 (as SongEnd ends it: the last event,
// then a second of silence, at most 30 seconds of tail) when it ends at or before
// frame, or SongEnd::kNotYet when frame lies inside the song. The tail is known only
// by rendering it: when frame lies after the last event, the song (standing at time
// 0) is rendered silently up to frame or its end, with the mute mask and volume
// given, and then put back to time 0.
uint64_t wholeRenderEndBefore(Player& player, uint64_t frame, uint32_t muteMask, float outputVolume);

// Throws UsageError naming the song's length when listening would start (--from, or
// the start of --loop) at or after the end of the whole render.
void refuseStartPastEnd(Player& player, const ListeningOptions& options, const Listening& listening,
                        float outputVolume);

}  // namespace doziveda
