// BlockRenderer: the bridge between the engine and 16-bit interleaved stereo. It
// cuts a request into slices of at most 256 frames (600 frames are 256, 256 and
// 88), lets the event list dispatch each slice's events, has the synthesiser render
// the slice and converts it. Silence while no song is loaded or playback has not
// started; the event clock stands still while silent. Allocates nothing.
//
// Offline renders from time 0 use it in one call's slicing for their whole length,
// as the reference renders are made. Outputs that take frames in pieces of any size
// (the sound device's ring, a plugin host's blocks) use GridRenderer, which always
// renders whole slices.
#pragma once

#include <atomic>
#include <cstdint>

namespace doziveda {

struct Synth;
struct EventList;
class LiveInput;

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
    // false: the song's own events are passed over while its clock runs on, so only
    // the live input sounds (set only by whoever renders).
    bool songEvents = true;
    float outputVolume = 1.0f;
    // Events played live, dispatched with the song's at each slice start while any
    // are pending (may be null).
    LiveInput* input = nullptr;

    // Writes frames interleaved left/right 16-bit frames at dst. When floatOut is
    // given it also receives the synthesiser's float output, interleaved.
    void render(int16_t* dst, uint32_t frames, float* floatOut = nullptr);

    // Start of playback: sets playing and clears paused; a second call does nothing.
    // Returns true when it started playback.
    bool startPlayback();

private:
    bool audible() const;
};

}  // namespace doziveda
