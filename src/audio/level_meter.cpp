#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/block_renderer.h"
#include "audio/song_end.h"
#include "engine/render_block.h"
#include "engine/synth.h"
#include "song/event_list.h"

namespace doziveda {

void LevelMeter::render(int16_t* dst, uint32_t frames) {
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min<uint32_t>(frames - done, kSliceFrames);
        int16_t* out = dst + static_cast<size_t>(done) * 2;
        // The event clock moves only while the renderer plays: its step is the number
        // of song frames this piece rendered (0 while silent).
        const int32_t before = renderer_.events != nullptr ? renderer_.events->now : 0;
        renderer_.render(out, n);
        const int32_t after = renderer_.events != nullptr ? renderer_.events->now : 0;
        done += n;
        const uint32_t advanced = static_cast<uint32_t>(after) - static_cast<uint32_t>(before);
        if (advanced == 0) continue;
        if (songEnd_ != nullptr) songEnd_->feed(out, n);

        Levels levels;
        int peakLeft = 0;
        int peakRight = 0;
        for (uint32_t i = 0; i < n; ++i) {
            peakLeft = std::max(peakLeft, std::abs(static_cast<int>(out[2 * i])));
            peakRight = std::max(peakRight, std::abs(static_cast<int>(out[2 * i + 1])));
        }
        levels.left = static_cast<float>(peakLeft) / 32767.0f;
        levels.right = static_cast<float>(peakRight) / 32767.0f;
        const Synth& synth = *renderer_.synth;
        for (int c = 0; c < kChannels; ++c) {
            const Channel& channel = synth.channels[c];
            if (channel.enabled == 0) continue;  // its send buffer is stale
            float peak = 0.0f;
            for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(channel.sendMono[i]));
            levels.channels[c] = std::isfinite(peak) ? std::min(peak, 1.0f) : 1.0f;
        }
        record(songFrames_ / kSliceFrames, levels);
        songFrames_ += advanced;
    }
}

void LevelMeter::record(uint64_t slice, const Levels& levels) {
    Slot& slot = slots_[slice % kSlots];
    // A short piece can share its slice number with the piece before: keep the louder.
    const bool merge = slot.stamp.load(std::memory_order_relaxed) == slice + 1;
    slot.stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const auto put = [merge](std::atomic<float>& cell, float value) {
        const float old = cell.load(std::memory_order_relaxed);
        cell.store(merge ? std::max(old, value) : value, std::memory_order_relaxed);
    };
    for (int c = 0; c < kChannels; ++c) put(slot.channels[c], levels.channels[c]);
    put(slot.left, levels.left);
    put(slot.right, levels.right);
    slot.stamp.store(slice + 1, std::memory_order_release);
}

bool LevelMeter::read(uint64_t from, uint64_t to, Levels& out) const {
    out = Levels{};
    if (to <= from) return false;
    const uint64_t first = from / kSliceFrames;
    uint64_t last = (to - 1) / kSliceFrames;
    if (last - first >= kSlots) last = first + kSlots - 1;
    bool any = false;
    for (uint64_t slice = first; slice <= last; ++slice) {
        const Slot& slot = slots_[slice % kSlots];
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

}  // namespace doziveda
