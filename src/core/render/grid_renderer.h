// GridRenderer: plays a loaded song for an output that takes frames in pieces of any
// size (the sound device's ring, whose refills end wherever the device's play
// position happens to be; a plugin host's blocks; a JACK period). It renders whole
// 256-frame slices only, on the grid counted from the song's time 0, and keeps the
// part of a slice a request does not take for the next request. So what it gives
// out is, frame for frame, the song as a render from time 0 gives it, whatever the
// request sizes, and every event acts at the start of the slice that holds it.
//
// It goes on across pauses (the kept part waits), across a reload (the new version
// takes over at the next slice start, after the old version's kept part), and in a
// loop: at the end of the slice that reaches the loop's end it restores the snapshot
// of the loop's start, so every pass is the same. A jump (a seek, a loop's first
// start) drops the kept part: the next frame given out starts a slice at the song's
// new position.
//
// Silence while no song is attached or playback has not started, while paused, or
// while held at the song's end (a player that waits there for a new version); the
// song's clock stands still then. Allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace doziveda {

struct Synth;
struct EventList;
class LiveInput;
class Snapshot;

struct GridRenderer {
    static constexpr uint32_t kSlice = 256;  // frames; the engine's slice length

    // The song being played. Set (with the loop fields) only by whoever also renders
    // or under the same lock as the renders.
    Synth* synth = nullptr;
    EventList* events = nullptr;
    // With loopStart, the song frame (on the grid) at which the loop goes back.
    const Snapshot* loopStart = nullptr;
    int32_t loopEnd = 0;
    // Events played live, dispatched with the song's at each slice start (may be
    // null); songEvents false plays the input alone while the song's clock runs on.
    LiveInput* input = nullptr;
    bool songEvents = true;

    std::atomic<bool> playing{false};  // set by the start of playback
    std::atomic<bool> paused{false};
    // Held at the song's end: set by hold(), cleared by the next jump.
    std::atomic<bool> held{false};
    float outputVolume = 1.0f;
    // Frames given out while playing (the song's sound, whatever its song time).
    uint64_t framesPlayed = 0;

    // Writes frames interleaved 16-bit stereo frames at dst and, when floatOut is
    // given, the synthesiser's float output for the same frames, interleaved.
    void render(int16_t* dst, uint32_t frames, float* floatOut = nullptr);

    // Start of playback: sets playing and clears paused; a second call does nothing.
    // Returns true when it started playback.
    bool startPlayback();

    // The song jumped: the kept part of the last slice is dropped, and the next frame
    // given out is the one offset frames into the slice at the song's position (the
    // frames before it are rendered, not given out: a position off the grid). Ends a
    // hold.
    void jumped(uint32_t offset = 0);

    // The song has ended (whoever judges the end calls it, on the render side): the
    // kept part of the slice is dropped and the renderer gives silence, its song clock
    // standing still, until the next jump.
    void hold();

    // The song frame of the next frame given out, or -1 without a song.
    int64_t songFrame() const;
    // Frames of the last rendered slice still to be given out (0: the next frame
    // given out starts a new slice).
    uint32_t keptFrames() const { return kSlice - keptRead_; }
    // Frames the renderer gives out before the next slice boundary of the song.
    uint32_t framesToSliceEnd() const { return keptRead_ < kSlice ? kSlice - keptRead_ : kSlice - skip_; }

private:
    bool audible() const;
    // Renders the next slice into the kept buffers.
    void renderSlice();

    int16_t keptPcm_[2 * kSlice] = {};
    float keptFloat_[2 * kSlice] = {};
    uint32_t keptRead_ = kSlice;  // frames of the kept slice already given out
    uint32_t skip_ = 0;           // frames of the next slice not to give out
    int32_t keptSliceStart_ = 0;  // song frame of the kept slice's first frame
};

}  // namespace doziveda
