/*
 * Decides where a song ends by scanning its rendered 16-bit frames one at a time. fed_ tracks the
 * song frame reached, and silentRun_ counts trailing all-zero frames. The end is published through
 * the atomic end_ with release ordering, so other threads can read it.
 */
#include "codec/song_end.h"

#include "song/event_list.h"

namespace doziveda {
namespace {

uint64_t eventFramesOf(const EventList& events) {
    // The last item's time plus one, or 0 without events.
    return events.count == 0 ? 0 : static_cast<uint64_t>(events.items[events.count - 1].time) + 1;
}

}  // namespace

SongEnd::SongEnd(const EventList& events) : eventFrames_(eventFramesOf(events)) {}

uint32_t SongEnd::feed(const int16_t* pcm, uint32_t frames) {
    if (end() != kNotYet) return 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint64_t frame = fed_ + i;
        silentRun_ = (pcm[2 * i] == 0 && pcm[2 * i + 1] == 0) ? silentRun_ + 1 : 0;
        // Silence is still counted before the last event, but it cannot end the song there.
        if (frame + 1 < eventFrames_) continue;
        // With eventFrames 100 and silence from frame 0, silentRun_ reaches 44100 at frame 44099.
        // That gives end 44100 and soundEnd 0.
        if (silentRun_ >= kSilenceFrames || frame + 1 >= eventFrames_ + kMaxTailFrames) {
            fed_ = frame + 1;
            // soundEnd_ is written before the release store, so a reader that sees end() through
            // acquire also sees it.
            soundEnd_ = fed_ - silentRun_;
            end_.store(fed_, std::memory_order_release);
            return i + 1;
        }
    }
    fed_ += frames;
    return frames;
}

void SongEnd::jumpTo(uint64_t songFrame) {
    fed_ = songFrame;
    silentRun_ = 0;
    end_.store(kNotYet, std::memory_order_release);
}

void SongEnd::restart(const EventList& events, uint64_t songFrame) {
    eventFrames_ = eventFramesOf(events);
    jumpTo(songFrame);
}

}  // namespace doziveda
