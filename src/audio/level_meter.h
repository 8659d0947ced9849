// LevelMeter: the render function the player installs. It hands each request to the
// grid renderer in pieces that never cross a slice boundary of the song (which the
// grid renderer gives out exactly as it would the whole request), and after each
// piece records its peak levels: the 16-bit output per side, and each channel's mono
// send signal over the piece's whole slice.
//
// The levels go into a short history indexed by output frame (every frame the
// function has given out, silent or not, so that it follows the device), through
// atomics, so that the main thread can show the levels of the moment that is being
// heard (about one second after it was rendered) without touching the engine. The
// history also keeps the song time of each slice, which after seeks, pauses and
// loops no longer follows the output. Only the render thread writes; nothing here
// allocates, and no sample of the song changes: when the player waits at the song's
// end, the frames after the end are given out as silence.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/render_thread.h"
#include "codec/output_resampler.h"

namespace doziveda {

struct GridRenderer;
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

    explicit LevelMeter(GridRenderer& renderer) : renderer_(renderer) {}

    // Also hands every song frame rendered to songEnd, which then tells where the
    // song ends; set before the render function is installed.
    void watchEnd(SongEnd& songEnd) { songEnd_ = &songEnd; }
    // With hold, the song stops where songEnd finds its end (outside a loop): the
    // frames after the end are silence and the renderer holds (GridRenderer::hold)
    // until the next jump. A song without events holds at once. Set before the render
    // function is installed.
    void holdAtEnd(bool hold) { holdAtEnd_ = hold; }

    // The render function to install: renders through the grid renderer and records
    // the levels.
    RenderFunction function() { return RenderFunction{&LevelMeter::render, this}; }
    // floatOut, when given, receives the synthesiser's float output too (interleaved).
    void render(int16_t* dst, uint32_t frames, float* floatOut = nullptr);
    // The same as the source of an output stage (a device at another rate): the
    // float output with the renderer's volume and clip (toOutputFloat), in blocks of
    // at most one slice. The history then counts the stage's engine frames.
    EngineSource source() { return EngineSource{&LevelMeter::renderFloat, this}; }

    // Main thread: the highest levels of the output frames [from, to) still in the
    // history; false (and out at zero) when none is.
    bool read(uint64_t from, uint64_t to, Levels& out) const;
    // Main thread: the song frame played at an output frame still in the history;
    // false when that frame was silence or is no longer (or not yet) kept.
    bool songFrameAt(uint64_t outputFrame, int64_t& songFrame) const;

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

private:
    static void render(void* self, int16_t* dst, uint32_t frames) {
        static_cast<LevelMeter*>(self)->render(dst, frames);
    }
    static void renderFloat(void* self, float* dst, uint32_t frames);
    // The song plays and would hold at its end.
    bool holding() const;
    void record(uint64_t slice, const Levels& levels, uint64_t outputFrame, int64_t songFrame);

    // One slice's levels; stamp is the slice number + 1 (0: never written), stored
    // after the levels and checked again after reading them.
    struct Slot {
        std::atomic<uint64_t> stamp{0};
        std::atomic<float> channels[kChannels] = {};
        std::atomic<float> left{0.0f};
        std::atomic<float> right{0.0f};
        std::atomic<uint64_t> outputFrame{0};  // the first piece in the slice: its output frame
        std::atomic<int64_t> songFrame{0};     // and its song frame
    };

    GridRenderer& renderer_;
    SongEnd* songEnd_ = nullptr;
    bool holdAtEnd_ = false;
    float slicePeaks_[kChannels] = {};  // each channel's send peak in the slice rendered last
    int64_t nextSongFrame_ = 0;  // the song frame a contiguous next piece starts at
    uint64_t outputFrames_ = 0;  // frames given out (render thread only)
    Slot slots_[kSlots];
};

}  // namespace doziveda
