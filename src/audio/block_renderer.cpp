/*
 * Turns the engine's float output into interleaved 16-bit stereo, one request at a time. It
 * renders either in plain slices cut to fit the request or, after a jump, on a fixed slice grid
 * whose unused tail is kept for the next request. Each request first zeroes its output, so a
 * request gets silence while nothing is loaded, playback has not started or it is paused, and the
 * event clock advances only when sound is produced. songFrame gives the song position of the next
 * frame out, counting any kept frames.
 */
#include "audio/block_renderer.h"

#include <cstring>

#include "audio/snapshot.h"
#include "engine/render_block.h"
#include "engine/synth.h"
#include "song/event_list.h"

namespace doziveda {

bool BlockRenderer::audible() const {
    return synth != nullptr && events != nullptr && playing.load(std::memory_order_acquire) &&
           !paused.load(std::memory_order_acquire);
}

void BlockRenderer::render(int16_t* dst, uint32_t frames, float* floatOut) {
    if (frames == 0) return;
    std::memset(dst, 0, static_cast<size_t>(frames) * 4);
    if (floatOut != nullptr) std::memset(floatOut, 0, static_cast<size_t>(frames) * 2 * sizeof(float));
    if (!audible()) return;
    framesPlayed += frames;
    // Grid rendering continues until gridFrames has reached zero and every kept frame has been
    // given out.
    if (gridFrames == 0 && keptRead_ == keptFrames_) {
        renderSlices(dst, frames, floatOut);
        return;
    }
    renderOnGrid(dst, frames);
}

void BlockRenderer::renderSlices(int16_t* dst, uint32_t frames, float* floatOut) {
    float left[kSliceFrames];
    float right[kSliceFrames];
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = frames - done;
        if (n > kSliceFrames) n = kSliceFrames;
        // The events for the slice are dispatched first, then the synthesiser renders the same n
        // frames.
        events->advance(*synth, n);
        synth->render(left, right, n);
        int16_t* out = dst + static_cast<size_t>(done) * 2;
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * i] = toPcm16(left[i], outputVolume);
            out[2 * i + 1] = toPcm16(right[i], outputVolume);
        }
        if (floatOut != nullptr) {
            float* f = floatOut + static_cast<size_t>(done) * 2;
            for (uint32_t i = 0; i < n; ++i) {
                f[2 * i] = left[i];
                f[2 * i + 1] = right[i];
            }
        }
        done += n;
    }
}

void BlockRenderer::renderOnGrid(int16_t* dst, uint32_t frames) {
    uint32_t done = 0;
    // First what is left of the last slice.
    const uint32_t fromKept = keptFrames_ - keptRead_ < frames ? keptFrames_ - keptRead_ : frames;
    std::memcpy(dst, kept_ + 2 * keptRead_, static_cast<size_t>(fromKept) * 4);
    keptRead_ += fromKept;
    keptSongFrame_ += static_cast<int32_t>(fromKept);
    done += fromKept;
    float left[kSliceFrames];
    float right[kSliceFrames];
    while (done < frames) {
        // Checked on every slice, so when gridFrames runs out partway through a request, the rest
        // goes through plain slicing, without float output.
        if (gridFrames == 0) {
            // Back to plain slicing for the rest of the request.
            renderSlices(dst + static_cast<size_t>(done) * 2, frames - done, nullptr);
            return;
        }
        const int32_t sliceStart = events->now;
        events->advance(*synth, kSliceFrames);
        synth->render(left, right, kSliceFrames);
        // A restore happens only when a slice ends exactly on loopEnd, and only after that slice
        // is rendered, so the next slice starts from the loop's start.
        if (loopStart != nullptr && events->now == loopEnd) loopStart->restore(*synth, *events);
        // Clamps at 0 instead of wrapping below zero.
        gridFrames = gridFrames > kSliceFrames ? gridFrames - kSliceFrames : 0;
        const uint32_t take = frames - done < kSliceFrames ? frames - done : kSliceFrames;
        int16_t* out = dst + static_cast<size_t>(done) * 2;
        for (uint32_t i = 0; i < take; ++i) {
            out[2 * i] = toPcm16(left[i], outputVolume);
            out[2 * i + 1] = toPcm16(right[i], outputVolume);
        }
        // The part of the slice this request cannot take goes to kept_; when take covers the whole
        // slice, keptRead_ equals keptFrames_ and nothing is pending.
        for (uint32_t i = take; i < kSliceFrames; ++i) {
            kept_[2 * i] = toPcm16(left[i], outputVolume);
            kept_[2 * i + 1] = toPcm16(right[i], outputVolume);
        }
        keptFrames_ = kSliceFrames;
        keptRead_ = take;
        // This is the song frame of the first kept frame, counted from before any loop restore,
        // since the kept frames belong to the slice just rendered.
        keptSongFrame_ = sliceStart + static_cast<int32_t>(take);
        done += take;
    }
}

bool BlockRenderer::startPlayback() {
    if (playing.load(std::memory_order_acquire)) return false;
    // paused is cleared before playing is published with release, so a render that sees playing
    // true also sees paused false.
    paused.store(false, std::memory_order_release);
    playing.store(true, std::memory_order_release);
    return true;
}

void BlockRenderer::jumped(uint32_t frames) {
    gridFrames = frames;
    keptFrames_ = 0;
    keptRead_ = 0;
}

int64_t BlockRenderer::songFrame() const {
    if (synth == nullptr || events == nullptr) return -1;
    // Pending kept frames go out before anything new, so they, not the event clock, give the next
    // song frame.
    if (keptRead_ < keptFrames_) return keptSongFrame_;
    return events->now;
}

}  // namespace doziveda
