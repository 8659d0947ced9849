/*
 * Registers the delay's parameters and processes blocks. Each frame reads the line d samples
 * behind the write position, writes the input plus that echo times feedback, and crossfades the
 * written value with the dry input by mix. A disabled delay leaves out untouched.
 */
#include "fx/delay.h"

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
    // Example: time 0.25 gives d = 11025. With writePos 100 the read starts at 100 - 11025 + 44100
    // = 33175.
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
        line[readPos] = line[readPos] + 1e-20f;
        ++w;
        ++readPos;
    }
    // Wrapping here keeps the stored writePos inside 0..44099 for the next block.
    if (w >= kLineLength) w = 0;
    writePos = w;
}

}  // namespace doziveda
