// Patch: an instrument template of two oscillators. A channel holds eight; a voice
// plays a private copy of one.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"
#include "foundation/render_block.h"
#include "voice/oscillator.h"

namespace doziveda {

struct Patch : ParamObject {
    Oscillator oscillators[2];
    int32_t extraParam0;  // loaded, read by nothing
    int32_t extraParam1;

    void init();

    void restartOscillators() {
        oscillators[0].restart();
        oscillators[1].restart();
    }

    // buffers holds 2 x 256 floats: oscillator 0 adds into the first half and, with
    // withSecond, oscillator 1 into the second. True while any oscillator sounds.
    bool renderOscillators(float* buffers, const RenderBlock& block, bool withSecond) {
        const bool first = oscillators[0].render(buffers, block);
        bool second = false;
        if (withSecond) second = oscillators[1].render(buffers + kSliceFrames, block);
        return first || second;
    }
};

}  // namespace doziveda
