#include "render/block_player.h"

#include <cstring>

#include "song/event_list.h"

namespace doziveda {

void BlockPlayer::attach(Synth* synth, EventList* events) {
    renderer_.synth = synth;
    renderer_.events = events;
    renderer_.jumped();
    renderer_.startPlayback();
    live_.clear();
    if (songEventsPending_) setSongEvents(songEventsNext_);
}

void BlockPlayer::setSongEventsFrom(bool on, int64_t frame) {
    if (!songEventsPending_ && on == renderer_.songEvents) return;
    songEventsPending_ = true;
    songEventsNext_ = on;
    songEventsFrom_ = frame;
}

void BlockPlayer::applySongEvents() {
    // Between slices only: the next frame given out starts a slice at events->now.
    if (!songEventsPending_ || renderer_.keptFrames() != 0 || renderer_.events == nullptr) return;
    if (renderer_.events->now >= songEventsFrom_) setSongEvents(songEventsNext_);
}

uint32_t BlockPlayer::sliceFor(int64_t frame) {
    const int64_t out = frame - kLatencyFrames;
    if (out <= 0) return 0;
    const int64_t last = int64_t{0x7FFFFFFF} - GridRenderer::kSlice;  // the song's clock is 32 bits
    const int64_t held = out < last ? out : last;
    return static_cast<uint32_t>(held / GridRenderer::kSlice * GridRenderer::kSlice);
}

void BlockPlayer::locate(int64_t frame) {
    blockStart_ = frame;
    live_.clear();
    if (songEventsPending_) setSongEvents(songEventsNext_);
    const int64_t out = frame - kLatencyFrames;
    if (out < 0) {
        silence_ = static_cast<uint32_t>(-out);
        renderer_.jumped();
    } else {
        silence_ = 0;
        renderer_.jumped(static_cast<uint32_t>(out - sliceFor(frame)));
    }
}

int64_t BlockPlayer::followRenderer() {
    const int64_t at = renderer_.songFrame();
    if (at < 0) return 0;
    // The next block's first frame, after the silence before time 0, is the song at
    // blockStart_ + silence_ - kLatencyFrames.
    const int64_t moved = at - (blockStart_ + silence_ - kLatencyFrames);
    if (moved != 0) {
        blockStart_ += moved;
        live_.shift(moved);
    }
    return moved;
}

void BlockPlayer::render(float* left, float* right, uint32_t n) {
    uint32_t done = 0;
    const uint32_t quiet = n < silence_ ? n : silence_;
    if (quiet > 0) {
        std::memset(left, 0, quiet * sizeof(float));
        std::memset(right, 0, quiet * sizeof(float));
        silence_ -= quiet;
        done = quiet;
    }
    int16_t pcm[2 * GridRenderer::kSlice];
    float floats[2 * GridRenderer::kSlice];
    while (done < n) {
        // Up to the end of the current slice, so that a switch can wait for a slice start.
        applySongEvents();
        const uint32_t toEnd = renderer_.framesToSliceEnd();
        const uint32_t m = n - done < toEnd ? n - done : toEnd;
        renderer_.render(pcm, m, floats);
        for (uint32_t i = 0; i < m; ++i) {
            left[done + i] = floats[2 * i];
            right[done + i] = floats[2 * i + 1];
        }
        done += m;
    }
    blockStart_ += n;
}

}  // namespace doziveda
