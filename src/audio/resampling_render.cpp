#include "audio/resampling_render.h"

#include "foundation/render_block.h"
#include "render/block_renderer.h"

namespace doziveda {

ResamplingRender::ResamplingRender(uint32_t deviceRate, EngineSource source)
    : stage_(deviceRate, kSliceFrames, OutputResampler::Converter::realTime), source_(source), chunk_(std::make_unique<float[]>(2 * kChunkFrames)) {}

void ResamplingRender::render(int16_t* dst, uint32_t frames) {
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        stage_.process(chunk_.get(), n, source_);
        int16_t* out = dst + 2 * static_cast<size_t>(done);
        // The stage's floats are clipped already; toPcm16 clips the converter's small
        // overshoot near full scale.
        for (uint32_t i = 0; i < 2 * n; ++i) out[i] = toPcm16(chunk_[i], 1.0f);
        done += n;
    }
}

}  // namespace doziveda
