/*
 * Implements a feedback echo: each frame reads the line d = trunc(time·44100) frames behind the
 * write position, writes the input plus feedback times that read, and mixes the written value with
 * the dry input. process() walks the line frame by frame. processFast() produces the same bits
 * when the call's read and write slots do not overlap: it copies both windows out, computes four
 * frames at a time, and copies them back.
 */
#include "fx/delay.h"

#include <algorithm>
#include <cstring>

#include "foundation/render_block.h"
#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

void Delay::init() {
    beginParams();
    addFloatParam(time);
    addFloatParam(feedback);
    addFloatParam(mix);
    addIntParam(enabled);
    classTag = kTagDelay;
}

void Delay::process(float* out, const float* in, uint32_t frames) {
    if (enabled == 0) return;
    // A time outside 0..1 s would address outside the line: confined here.
    const int32_t d = truncClamped(time * 44100.0f, 0, kLineLength);
    if (writePos < 0 || writePos > kLineLength) writePos = 0;
    int32_t readPos = writePos - d;
    if (readPos < 0) readPos += kLineLength;
    int32_t w = writePos;
    for (uint32_t i = 0; i < frames; ++i) {
        if (w >= kLineLength) w = 0;
        if (readPos >= kLineLength) readPos = 0;
        const float x = in[i];
        const float y = feedback * line[readPos] + x;
        line[w] = y;
        out[i] = y * mix + x * (1.0f - mix);
        // The guard is added to the read slot after the write. When d is 0 or 44100 the two slots
        // coincide, so it lands on the value just written; processFast() adds the same guard to
        // its copied reads.
        line[readPos] = line[readPos] + 1e-20f;
        ++w;
        ++readPos;
    }
    if (w >= kLineLength) w = 0;
    writePos = w;
}

void Delay::processFast(float* out, const float* in, uint32_t frames) {
    using namespace simd;
    if (enabled == 0) return;
    const int32_t d = truncClamped(time * 44100.0f, 0, kLineLength);
    const int32_t n = static_cast<int32_t>(frames);
    // Non-overlap needs d ≥ n and d ≤ 44100 − n. With n = 64, d = 100 and w = 10, the reads cover
    // slots 44010..44073 and the writes cover 10..73. Calls longer than kSliceFrames would
    // overflow the local windows.
    if (frames > kSliceFrames || d < n || d > kLineLength - n) {
        // A read would meet a write of the same call (or the call is long).
        process(out, in, frames);
        return;
    }
    if (writePos < 0 || writePos > kLineLength) writePos = 0;
    const int32_t w = writePos == kLineLength ? 0 : writePos;  // where process() wraps it
    const int32_t readPos = w >= d ? w - d : w - d + kLineLength;
    // The slots this call reads and the slots it writes, each at most two runs.
    const auto runs = [&](int32_t from, float* window, bool toLine) {
        // A window that crosses the end of the line is split: from = 44080 with n = 64 gives 20
        // slots at the end and 44 from slot 0.
        const int32_t first = std::min(n, kLineLength - from);
        if (toLine) {
            std::memcpy(line + from, window, static_cast<size_t>(first) * sizeof(float));
            std::memcpy(line, window + first, static_cast<size_t>(n - first) * sizeof(float));
        } else {
            std::memcpy(window, line + from, static_cast<size_t>(first) * sizeof(float));
            std::memcpy(window + first, line, static_cast<size_t>(n - first) * sizeof(float));
        }
    };
    alignas(16) float reads[kSliceFrames];
    alignas(16) float writes[kSliceFrames];
    runs(readPos, reads, false);
    const float dry = 1.0f - mix;
    int32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Floats x = load(in + i);
        const Floats r = load(reads + i);
        const Floats y = splat(feedback) * r + x;
        store(writes + i, y);
        store(reads + i, r + splat(1e-20f));
        store(out + i, y * splat(mix) + x * splat(dry));
    }
    for (; i < n; ++i) {
        const float x = in[i];
        const float y = feedback * reads[i] + x;
        writes[i] = y;
        reads[i] = reads[i] + 1e-20f;
        out[i] = y * mix + x * dry;
    }
    runs(w, writes, true);
    runs(readPos, reads, true);
    writePos = (w + n) % kLineLength;
}

}  // namespace doziveda
