#include "fx/chorus.h"

#include "voice/exact_math.h"

namespace doziveda {

void Chorus::init() {
    beginParams();
    addFloatParam(delayA);
    addFloatParam(delayB);
    addFloatParam(wet);
    addIntParam(enabled);
    classTag = kTagChorus;
    lfo.init();
    lfo.rate = 4.5351476e-6f;  // 0.2 / 44100
}

void Chorus::process(float* out, const float* in, uint32_t frames, RandomGenerator& random) {
    if (enabled == 0) return;
    for (uint32_t i = 0; i < frames; ++i) {
        if (writeSlot >= kLineLength || writeSlot < 0) writeSlot = 0;
        lfo.step(random);
        const float v = lfo.output;
        const float a = v * 0.5f + 0.5f;
        const float t = (1.0f - a) * delayA + a * delayB + 0.00036281178f;  // + 16/44100
        // The delay, trunc(4096 t) frames, is confined to 1..4096: delays outside
        // 0..0.9996 would otherwise address outside the line.
        const int32_t k = truncClamped(t * -4096.0f, -kLineLength, -1);
        int32_t readSlot = writeSlot + k;
        if (readSlot < 0) readSlot += kLineLength;
        const float x = in[i];
        line[writeSlot] = x;  // written before the read
        out[i] = wet * line[readSlot] + x;
        ++writeSlot;
    }
}

}  // namespace doziveda
