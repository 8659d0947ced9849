/*
 * Fills an interleaved 16-bit stereo buffer, and optionally a float copy, in slices of at most
 * kSliceFrames. Before each slice it advances the events, through LiveInput when song events are
 * off or live events wait, else through the event list alone. The synthesiser then renders the
 * slice. Both outputs are zeroed first, so a renderer that is not audible leaves silence and
 * advances nothing.
 */
#include "render/block_renderer.h"

#include <cstring>

#include "engine/synth.h"
#include "foundation/render_block.h"
#include "render/live_input.h"
#include "song/event_list.h"

namespace doziveda {

bool BlockRenderer::audible() const {
    return synth != nullptr && events != nullptr && playing.load(std::memory_order_acquire) &&
           !paused.load(std::memory_order_acquire);
}

void BlockRenderer::render(int16_t* dst, uint32_t frames, float* floatOut) {
    if (frames == 0) return;
    // The byte count is frames * 4 because each frame holds two int16 samples.
    std::memset(dst, 0, static_cast<size_t>(frames) * 4);
    if (floatOut != nullptr) std::memset(floatOut, 0, static_cast<size_t>(frames) * 2 * sizeof(float));
    if (!audible()) return;
    float left[kSliceFrames];
    float right[kSliceFrames];
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = frames - done;
        if (n > kSliceFrames) n = kSliceFrames;
        // The event list alone dispatches only when song events are on and no live event is
        // pending.
        if (!songEvents || (input != nullptr && input->pending() > 0)) {
            LiveInput::advance(*synth, *events, n, songEvents, input);
        } else {
            events->advance(*synth, n);
        }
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

bool BlockRenderer::startPlayback() {
    if (playing.load(std::memory_order_acquire)) return false;
    // paused is cleared before playing is released. An audible() call that acquires playing ==
    // true therefore also sees paused as false.
    paused.store(false, std::memory_order_release);
    playing.store(true, std::memory_order_release);
    return true;
}

}  // namespace doziveda
