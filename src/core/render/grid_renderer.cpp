/*
 * Turns a song's fixed 256-frame slices into output requests of any size. render hands out frames
 * from a kept slice and calls renderSlice whenever the kept slice is used up. jumped and hold drop
 * the kept part by setting keptRead_ to kSlice, and skip_ carries a start offset into the next
 * slice. songFrame reads the position from the same two fields.
 */
#include "render/grid_renderer.h"

#include <cstring>

#include "engine/synth.h"
#include "foundation/render_block.h"
#include "render/block_renderer.h"
#include "render/live_input.h"
#include "render/snapshot.h"
#include "song/event_list.h"

namespace doziveda {

static_assert(GridRenderer::kSlice == kSliceFrames, "the grid is the engine's slice");

bool GridRenderer::audible() const {
    return synth != nullptr && events != nullptr && playing.load(std::memory_order_acquire) &&
           !paused.load(std::memory_order_acquire) && !held.load(std::memory_order_acquire);
}

void GridRenderer::render(int16_t* dst, uint32_t frames, float* floatOut) {
    if (frames == 0) return;
    if (!audible()) {
        // Four bytes per frame: two 16-bit channels. framesPlayed and the kept slice stay
        // untouched, so playback resumes exactly where it stopped.
        std::memset(dst, 0, static_cast<size_t>(frames) * 4);
        if (floatOut != nullptr) std::memset(floatOut, 0, static_cast<size_t>(frames) * 2 * sizeof(float));
        return;
    }
    framesPlayed += frames;
    uint32_t done = 0;
    while (done < frames) {
        if (keptRead_ == kSlice) {
            renderSlice();
            // A jump's offset takes effect here: renderSlice reset keptRead_ to 0, and the first
            // skip_ frames of the new slice are rendered but never given out.
            keptRead_ = skip_;
            skip_ = 0;
        }
        // Example: frames 300 with keptRead_ 200 takes 56 kept frames, then renders a slice and
        // takes 244 of it.
        uint32_t take = kSlice - keptRead_;
        if (take > frames - done) take = frames - done;
        std::memcpy(dst + 2 * static_cast<size_t>(done), keptPcm_ + 2 * keptRead_, static_cast<size_t>(take) * 4);
        if (floatOut != nullptr) {
            std::memcpy(floatOut + 2 * static_cast<size_t>(done), keptFloat_ + 2 * keptRead_,
                        static_cast<size_t>(take) * 2 * sizeof(float));
        }
        keptRead_ += take;
        done += take;
    }
}

void GridRenderer::renderSlice() {
    float left[kSlice];
    float right[kSlice];
    // Taken before the advance moves the clock forward by kSlice.
    keptSliceStart_ = events->now;
    if (input == nullptr && songEvents) {
        events->advance(*synth, kSlice);
    } else {
        LiveInput::advance(*synth, *events, kSlice, songEvents, input);
    }
    synth->render(left, right, kSlice);
    // The restore comes after the render, so the slice reaching loopEnd is still heard and the
    // next slice starts at the loop's start.
    if (loopStart != nullptr && events->now == loopEnd) loopStart->restore(*synth, *events);
    for (uint32_t i = 0; i < kSlice; ++i) {
        keptPcm_[2 * i] = toPcm16(left[i], outputVolume);
        keptPcm_[2 * i + 1] = toPcm16(right[i], outputVolume);
        keptFloat_[2 * i] = left[i];
        keptFloat_[2 * i + 1] = right[i];
    }
    keptRead_ = 0;
}

bool GridRenderer::startPlayback() {
    if (playing.load(std::memory_order_acquire)) return false;
    paused.store(false, std::memory_order_release);
    playing.store(true, std::memory_order_release);
    return true;
}

void GridRenderer::jumped(uint32_t offset) {
    keptRead_ = kSlice;
    // Clamped so that at least one frame of the slice is given out.
    skip_ = offset < kSlice ? offset : kSlice - 1;
    held.store(false, std::memory_order_release);
}

void GridRenderer::hold() {
    keptRead_ = kSlice;
    skip_ = 0;
    held.store(true, std::memory_order_release);
}

int64_t GridRenderer::songFrame() const {
    if (synth == nullptr || events == nullptr) return -1;
    if (keptRead_ < kSlice) return static_cast<int64_t>(keptSliceStart_) + keptRead_;
    // No kept frames remain, so the next slice starts at the clock, shifted by any pending skip.
    return static_cast<int64_t>(events->now) + skip_;
}

}  // namespace doziveda
