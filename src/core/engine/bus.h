// Bus: one of the four stereo effect buses. It gathers the channels of its sendMask
// (a plain sum of their stereo sends, or a vocoder of their mono sends against those
// of its modulatorMask), runs distortion, biquad filter, delay and reverb on each
// side, and adds the result into the master buffers. Only the left-side effects are
// song parameters; the right-side twins receive their values every slice.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"
#include "foundation/render_block.h"
#include "fx/biquad_filter.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/reverb.h"
#include "fx/vocoder.h"

namespace doziveda {

struct Synth;

struct Bus : ParamObject {
    BiquadFilter filterLeft;
    BiquadFilter filterRight;
    Reverb reverbLeft;
    Reverb reverbRight;
    Delay delayLeft;
    Delay delayRight;
    Distortion distortionLeft;
    Distortion distortionRight;
    Vocoder vocoder;
    int32_t sendMask;       // bit n: channel n feeds the bus
    int32_t modulatorMask;  // bit n: channel n is analysed by the bus vocoder
    float level;
    int32_t filterGate;  // controllers 26..29
    int32_t reverbGate;  // controllers 30..33
    float gain;          // controllers 14..17

    void init();

    void process(const RenderBlock& block, Synth& synth);
};

}  // namespace doziveda
