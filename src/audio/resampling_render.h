// ResamplingRender: the render function the fill step calls when the sound device
// runs at another rate than 44100 Hz. Each request for N frames at the device's rate
// is made by the output stage (OutputResampler) from the engine's float output at
// 44100 Hz (volume and clip applied, see toOutputFloat), then converted to 16-bit.
// Buffers are allocated at construction; a render allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/render_thread.h"
#include "codec/output_resampler.h"

namespace doziveda {

class ResamplingRender {
public:
    // source gives the engine's output in blocks of at most one slice.
    ResamplingRender(uint32_t deviceRate, EngineSource source);

    RenderFunction function() { return RenderFunction{&ResamplingRender::render, this}; }
    void render(int16_t* dst, uint32_t frames);

    uint32_t deviceRate() const { return stage_.outputRate(); }

    ResamplingRender(const ResamplingRender&) = delete;
    ResamplingRender& operator=(const ResamplingRender&) = delete;

private:
    static void render(void* self, int16_t* dst, uint32_t frames) {
        static_cast<ResamplingRender*>(self)->render(dst, frames);
    }

    static constexpr uint32_t kChunkFrames = 4096;  // device frames made at a time
    OutputResampler stage_;
    EngineSource source_;
    std::unique_ptr<float[]> chunk_;  // kChunkFrames interleaved stereo frames
};

}  // namespace doziveda
