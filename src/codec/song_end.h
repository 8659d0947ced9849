// SongEnd: where a whole song ends, decided from its output as it is rendered. The
// song lasts to its last event, then on until the output has stayed at zero (both
// sides of the 16-bit frames) for one second, with at most 30 seconds of tail. The
// offline render stops there; the real-time player stops when the device has played
// that far.
//
// Fed on one thread (the render thread while playing); end() may be read from any
// thread. Allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace doziveda {

struct EventList;

class SongEnd {
public:
    static constexpr uint32_t kSilenceFrames = 44100;
    static constexpr uint32_t kMaxTailFrames = 30 * 44100;
    static constexpr uint64_t kNotYet = std::numeric_limits<uint64_t>::max();

    // eventFrames: the frames needed for the last event to be dispatched (its time + 1;
    // 0 for a song without events).
    explicit SongEnd(uint64_t eventFrames) : eventFrames_(eventFrames) {}
    // The same for the events of a loaded song.
    explicit SongEnd(const EventList& events);

    // Feeds the song's next frames, interleaved 16-bit stereo from song frame 0 on;
    // returns how many of them belong to the song: all of them until it ends, then
    // those up to its end, then 0.
    uint32_t feed(const int16_t* pcm, uint32_t frames);

    // The song's clock jumped (a seek, a loop's restart, a reload): the frames fed
    // next start at songFrame, and an end found before counts no more.
    void jumpTo(uint64_t songFrame);

    // Another version of the song took over (a reload): its own last event counts
    // from now on, and the frames fed next start at songFrame.
    void restart(const EventList& events, uint64_t songFrame);

    // Frames until the song's last event has been dispatched.
    uint64_t eventFrames() const { return eventFrames_; }
    // The song's length in frames once it has ended, kNotYet before.
    uint64_t end() const { return end_.load(std::memory_order_acquire); }
    // Once it has ended: the frame after the last one that sounded (not zero on both
    // sides), or where the frames fed since the last jump began when none did. The
    // tail's silence lies between it and end(). Read after end() shows the end.
    uint64_t soundEnd() const { return soundEnd_; }

    SongEnd(const SongEnd&) = delete;
    SongEnd& operator=(const SongEnd&) = delete;

private:
    uint64_t eventFrames_;
    uint64_t fed_ = 0;        // song frames fed so far
    uint64_t silentRun_ = 0;  // zero frames in a row up to fed_
    uint64_t soundEnd_ = 0;   // set with end_
    std::atomic<uint64_t> end_{kNotYet};
};

}  // namespace doziveda
