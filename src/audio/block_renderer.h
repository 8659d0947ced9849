// BlockRenderer: the bridge between the engine and 16-bit interleaved stereo. It
// cuts a request into slices of at most 256 frames, lets the event list dispatch
// each slice's events, has the synthesiser render the slice and converts it.
// Silence while no song is loaded or playback has not started; the event clock
// stands still while silent. Allocates nothing.
//
// After a jump (a seek, a reloaded song, a loop) it can render on the slice grid for
// a while: whole slices only, the part of a slice a request does not take kept for
// the next one, so that what it gives equals an offline render from the jump on
// whatever the request sizes. A loop keeps it on the grid and, at the end of the
// slice that reaches the loop's end, restores the snapshot of the loop's start.
#pragma once

#include <atomic>
#include <cstdint>

namespace doziveda {

struct Synth;
struct EventList;
class Snapshot;

// One float sample to 16-bit: volume, clip to -1..1, times 32767 truncated toward
// zero (so -1 gives -32767, never -32768); NaN gives 0.
inline int16_t toPcm16(float sample, float volume) {
    float x = sample * volume;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    if (x != x) return 0;
    return static_cast<int16_t>(x * 32767.0f);
}

struct BlockRenderer {
    Synth* synth = nullptr;  // render targets, published by the load
    EventList* events = nullptr;
    std::atomic<bool> playing{false};  // set by the start of playback
    std::atomic<bool> paused{false};
    float outputVolume = 1.0f;
    // Frames given out while playing (the song's sound, whatever its song time).
    uint64_t framesPlayed = 0;

    // Jumps. The fields below are set only by whoever also sets synth and events,
    // under the same lock as the renders.
    // Frames still to render on the slice grid (0: plain slicing once the kept part
    // of a slice has been given out).
    uint32_t gridFrames = 0;
    // With loopStart, the song frame (on the grid) at which the loop goes back.
    const Snapshot* loopStart = nullptr;
    int32_t loopEnd = 0;

    // Writes frames interleaved left/right 16-bit frames at dst. When floatOut is
    // given it also receives the synthesiser's float output, interleaved (plain
    // slicing only; offline renders use no jumps).
    void render(int16_t* dst, uint32_t frames, float* floatOut = nullptr);

    // Start of playback: sets playing and clears paused; a second call does nothing.
    // Returns true when it started playback.
    bool startPlayback();

    // Starts on the grid from the synthesiser's current position for frames frames,
    // dropping any kept part of a slice.
    void jumped(uint32_t frames);
    // The song frame of the next frame given out, or -1 without a song.
    int64_t songFrame() const;

private:
    bool audible() const;
    void renderOnGrid(int16_t* dst, uint32_t frames);
    void renderSlices(int16_t* dst, uint32_t frames, float* floatOut);

    int16_t kept_[2 * 256] = {};  // the rest of the last grid slice
    uint32_t keptFrames_ = 0;
    uint32_t keptRead_ = 0;
    int32_t keptSongFrame_ = 0;  // song frame of kept_[keptRead_]
};

}  // namespace doziveda
