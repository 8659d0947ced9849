/*
 * Runs the grid renderer piece by piece and, after each piece that produced sound, stores peak
 * levels with the matching output and song frames in a ring of slots that other threads read
 * without locks. render cuts a request at the renderer's slice ends and lets SongEnd see each
 * piece, stopping the song at its end when holding. It refreshes per-channel peaks only when a
 * piece begins a new slice. record and the readers share one stamp per slot, cleared before the
 * values change and set after, so a reader that sees the same stamp before and after its loads
 * knows the values belong to that slice. renderFloat reuses render to serve a float output.
 */
#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/song_end.h"
#include "engine/synth.h"
#include "foundation/render_block.h"
#include "render/grid_renderer.h"
#include "song/event_list.h"

namespace doziveda {

void LevelMeter::renderFloat(void* self, float* dst, uint32_t frames) {
    auto& meter = *static_cast<LevelMeter*>(self);
    // Both buffers hold one slice; the 16-bit output here only feeds the meters, while the float
    // copy reaches dst through toOutputFloat with the renderer's volume.
    int16_t pcm[2 * kSliceFrames];
    float floats[2 * kSliceFrames];
    const float volume = meter.renderer_.outputVolume;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, kSliceFrames);
        meter.render(pcm, n, floats);
        for (uint32_t i = 0; i < 2 * n; ++i) dst[2 * done + i] = toOutputFloat(floats[i], volume);
        done += n;
    }
}

void LevelMeter::render(int16_t* dst, uint32_t frames, float* floatOut) {
    uint32_t done = 0;
    while (done < frames) {
        // A song without events has nothing to play: it waits at once.
        if (holding() && songEnd_->eventFrames() == 0) renderer_.hold();
        // Up to the end of the song's slice: each piece lies in one slice.
        const uint32_t kept = renderer_.keptFrames();
        const uint32_t n = std::min<uint32_t>(frames - done, renderer_.framesToSliceEnd());
        int16_t* out = dst + static_cast<size_t>(done) * 2;
        // The renderer counts the frames it gives out while playing (0 for silence),
        // whatever jumps the song's clock makes.
        const uint64_t before = renderer_.framesPlayed;
        // Both frames are taken before the render, so they describe the piece's first frame.
        const int64_t songFrame = renderer_.songFrame();
        const uint64_t outputFrame = outputFrames_;
        renderer_.render(out, n, floatOut != nullptr ? floatOut + static_cast<size_t>(done) * 2 : nullptr);
        done += n;
        outputFrames_ += n;
        const uint64_t advanced = renderer_.framesPlayed - before;
        // A silent piece records nothing, so read and songFrameAt find no levels or song frame for
        // it.
        if (advanced == 0) continue;
        if (songEnd_ != nullptr) {
            // A seek, a loop or a reload moved the song's clock: the end is judged from there.
            if (songFrame != nextSongFrame_) songEnd_->jumpTo(static_cast<uint64_t>(songFrame));
            // feed returns how many of the piece's frames lie before the song's end; when holding,
            // the frames after that are zeroed below.
            const uint32_t inSong = songEnd_->feed(out, n);
            nextSongFrame_ = songFrame + static_cast<int64_t>(advanced);
            if (holding() && songEnd_->end() != SongEnd::kNotYet) {
                // Example: with n 200 and inSong 120, the last 80 frames (320 bytes) are silenced.
                std::memset(out + 2 * static_cast<size_t>(inSong), 0, static_cast<size_t>(n - inSong) * 4);
                renderer_.hold();
            }
        }
        if (kept == 0) {
            // A new slice was rendered: its send signals are in the channels now.
            const Synth& synth = *renderer_.synth;
            for (int c = 0; c < kChannels; ++c) {
                const Channel& channel = synth.channels[c];
                float peak = 0.0f;
                if (channel.enabled != 0) {  // otherwise its send buffer is stale
                    for (uint32_t i = 0; i < kSliceFrames; ++i) peak = std::max(peak, std::fabs(channel.sendMono[i]));
                }
                // A NaN or infinite peak reads as full scale, and finite peaks are capped at 1.
                slicePeaks_[c] = std::isfinite(peak) ? std::min(peak, 1.0f) : 1.0f;
            }
        }

        Levels levels;
        int peakLeft = 0;
        int peakRight = 0;
        for (uint32_t i = 0; i < n; ++i) {
            peakLeft = std::max(peakLeft, std::abs(static_cast<int>(out[2 * i])));
            peakRight = std::max(peakRight, std::abs(static_cast<int>(out[2 * i + 1])));
        }
        levels.left = static_cast<float>(peakLeft) / 32767.0f;
        levels.right = static_cast<float>(peakRight) / 32767.0f;
        for (int c = 0; c < kChannels; ++c) levels.channels[c] = slicePeaks_[c];
        // Indexed by output frame, so the levels line up with what the device plays, not with song
        // time.
        record(outputFrame / kSliceFrames, levels, outputFrame, songFrame);
    }
}

bool LevelMeter::holding() const {
    return holdAtEnd_ && songEnd_ != nullptr && renderer_.loopStart == nullptr && renderer_.synth != nullptr &&
           !renderer_.held.load(std::memory_order_relaxed);
}

void LevelMeter::record(uint64_t slice, const Levels& levels, uint64_t outputFrame, int64_t songFrame) {
    Slot& slot = slots_[slice % kSlots];
    // A short piece can share its slice number with the piece before: keep the louder.
    const bool merge = slot.stamp.load(std::memory_order_relaxed) == slice + 1;
    // The stamp goes to 0, with a release fence, before the values change, so a reader that loaded
    // half-old values fails its second stamp check and skips the slot.
    slot.stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const auto put = [merge](std::atomic<float>& cell, float value) {
        const float old = cell.load(std::memory_order_relaxed);
        cell.store(merge ? std::max(old, value) : value, std::memory_order_relaxed);
    };
    for (int c = 0; c < kChannels; ++c) put(slot.channels[c], levels.channels[c]);
    put(slot.left, levels.left);
    put(slot.right, levels.right);
    if (!merge) {
        slot.outputFrame.store(outputFrame, std::memory_order_relaxed);
        slot.songFrame.store(songFrame, std::memory_order_relaxed);
    }
    // Published last, with release: a reader that acquires slice + 1 also sees the values just
    // stored.
    slot.stamp.store(slice + 1, std::memory_order_release);
}

bool LevelMeter::read(uint64_t from, uint64_t to, Levels& out) const {
    out = Levels{};
    if (to <= from) return false;
    const uint64_t first = from / kSliceFrames;
    uint64_t last = (to - 1) / kSliceFrames;
    // Caps the range at kSlots slices from the first, so no slot is visited twice.
    if (last - first >= kSlots) last = first + kSlots - 1;
    bool any = false;
    for (uint64_t slice = first; slice <= last; ++slice) {
        const Slot& slot = slots_[slice % kSlots];
        // A slot that holds another slice, or is being rewritten, is skipped.
        if (slot.stamp.load(std::memory_order_acquire) != slice + 1) continue;
        Levels levels;
        for (int c = 0; c < kChannels; ++c) levels.channels[c] = slot.channels[c].load(std::memory_order_relaxed);
        levels.left = slot.left.load(std::memory_order_relaxed);
        levels.right = slot.right.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.stamp.load(std::memory_order_relaxed) != slice + 1) continue;  // rewritten meanwhile
        for (int c = 0; c < kChannels; ++c) out.channels[c] = std::max(out.channels[c], levels.channels[c]);
        out.left = std::max(out.left, levels.left);
        out.right = std::max(out.right, levels.right);
        any = true;
    }
    return any;
}

bool LevelMeter::songFrameAt(uint64_t outputFrame, int64_t& songFrame) const {
    const uint64_t slice = outputFrame / kSliceFrames;
    const Slot& slot = slots_[slice % kSlots];
    // The same stamp check before and after the loads as in read.
    if (slot.stamp.load(std::memory_order_acquire) != slice + 1) return false;
    const uint64_t start = slot.outputFrame.load(std::memory_order_relaxed);
    const int64_t song = slot.songFrame.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.stamp.load(std::memory_order_relaxed) != slice + 1 || song < 0) return false;
    // Offset from the slot's first piece: a start of 1,000, a song frame of 5,000 and an
    // outputFrame of 1,100 give 5,100.
    songFrame = song + (static_cast<int64_t>(outputFrame) - static_cast<int64_t>(start));
    return true;
}

}  // namespace doziveda
