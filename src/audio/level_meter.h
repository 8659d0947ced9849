// LevelMeter: the render function the player installs. It hands each request to the
// block renderer in pieces of at most one slice (256 frames), which the block
// renderer renders exactly as it would the whole request (it cuts requests into
// slices of 256 and a remainder), and after each piece records the slice's peak
// levels: the 16-bit output per side and each channel's mono send signal.
//
// The levels go into a short history indexed by song frame, through atomics, so that
// the main thread can show the levels of the moment that is being heard (about one
// second after it was rendered) without touching the engine. Only the render thread
// writes; nothing here allocates or changes a sample.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/render_thread.h"

namespace doziveda {

struct BlockRenderer;
class SongEnd;

class LevelMeter {
public:
    static constexpr int kChannels = 16;
    // History length in slices: 512 x 256 frames is about 3 s, more than the one
    // second between rendering and hearing plus a fill.
    static constexpr uint32_t kSlots = 512;

    // Peak absolute levels, 0..1.
    struct Levels {
        float channels[kChannels] = {};
        float left = 0.0f;
        float right = 0.0f;
    };

    explicit LevelMeter(BlockRenderer& renderer) : renderer_(renderer) {}

    // Also hands every song frame rendered to songEnd, which then tells where the
    // song ends; set before the render function is installed.
    void watchEnd(SongEnd& songEnd) { songEnd_ = &songEnd; }

    // The render function to install: renders through the block renderer and records
    // the levels.
    RenderFunction function() { return RenderFunction{&LevelMeter::render, this}; }
    void render(int16_t* dst, uint32_t frames);

    // Main thread: the highest levels of the song frames [from, to) still in the
    // history; false (and out at zero) when none is.
    bool read(uint64_t from, uint64_t to, Levels& out) const;

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

private:
    static void render(void* self, int16_t* dst, uint32_t frames) {
        static_cast<LevelMeter*>(self)->render(dst, frames);
    }
    void record(uint64_t slice, const Levels& levels);

    // One slice's levels; stamp is the slice number + 1 (0: never written), stored
    // after the levels and checked again after reading them.
    struct Slot {
        std::atomic<uint64_t> stamp{0};
        std::atomic<float> channels[kChannels] = {};
        std::atomic<float> left{0.0f};
        std::atomic<float> right{0.0f};
    };

    BlockRenderer& renderer_;
    SongEnd* songEnd_ = nullptr;
    uint64_t songFrames_ = 0;  // frames rendered while playing (render thread only)
    Slot slots_[kSlots];
};

}  // namespace doziveda
