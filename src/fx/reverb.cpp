/*
 * Registers the reverb's parameters and runs eight damped comb filters in parallel. Their sum is
 * clipped, then passed through four all-pass stages in series. The result, scaled by wetGain and
 * clipped, is crossfaded with the dry input by mix. Coefficients and lengths are rewritten at the
 * start of every block, so parameter changes take effect per block.
 */
#include "fx/reverb.h"

#include "voice/exact_math.h"

namespace doziveda {

void Reverb::init() {
    beginParams();
    addFloatParam(mix);
    addFloatParam(roomSize);
    addFloatParam(damping);
    addFloatParam(wetGain);
    addIntParam(enabled);
    classTag = kTagReverb;
}

void Reverb::process(float* out, const float* in, uint32_t frames) {
    if (enabled == 0) return;
    // A roomSize of 0..1 maps to comb feedback 0.7..0.98. For example, 0.5 gives 0.84.
    const float combFeedback = roomSize * 0.28f + 0.7f;
    const float damp = damping * 0.4f;
    const float undamp = 1.0f - damp;
    for (int c = 0; c < 8; ++c) {
        CombFilter& comb = combs[c];
        comb.feedback = combFeedback;
        comb.damp = damp;
        comb.undamp = undamp;
        comb.length = kCombLengths[c];
        // An index outside its buffer is reset to 0, so each buffer is only addressed inside the
        // length set here.
        if (comb.index < 0 || comb.index >= comb.length) comb.index = 0;
    }
    for (int a = 0; a < 4; ++a) {
        allPasses[a].feedback = 0.5f;
        allPasses[a].length = kAllPassLengths[a];
        if (allPasses[a].index < 0 || allPasses[a].index >= allPasses[a].length) allPasses[a].index = 0;
    }
    const float dry = 1.0f - mix;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        // The combs are fed a tenth of the input, while the dry path keeps the full input.
        const float e = x * 0.1f;
        float acc = 0.0f;
        for (CombFilter& comb : combs) {
            const float y = comb.buffer[comb.index];
            comb.filterStore = comb.filterStore * comb.damp + y * comb.undamp + 1e-20f;
            comb.buffer[comb.index] = comb.feedback * comb.filterStore + e;
            if (++comb.index == comb.length) comb.index = 0;
            acc = y + acc;
        }
        float s = clipUnit(acc);
        for (AllPassFilter& pass : allPasses) {
            const float b = pass.buffer[pass.index] + 1e-20f;
            pass.buffer[pass.index] = pass.feedback * b + s;
            if (++pass.index == pass.length) pass.index = 0;
            // Each all-pass outputs its delayed sample minus its input and stores input plus half
            // the delayed sample.
            s = b - s;
        }
        const float w = clipUnit(s * wetGain);
        out[i] = x * dry + w * mix;
    }
}

}  // namespace doziveda
