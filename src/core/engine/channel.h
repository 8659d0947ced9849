// Channel: one of the sixteen instrument channels. Eight patch templates, eight
// voices with their list, the keymap from notes to templates, the controller state
// and the effect chain (vocoder or plain sum, chorus, distortion, biquad filter,
// delay, reverb), panned into the master buffers or into the channel's send buffers.
#pragma once

#include <cstdint>

#include "engine/patch.h"
#include "engine/voice.h"
#include "foundation/param_object.h"
#include "foundation/render_block.h"
#include "fx/biquad_filter.h"
#include "fx/chorus.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/reverb.h"
#include "fx/vocoder.h"

namespace doziveda {

struct Channel : ParamObject {
    static constexpr int kPatches = 8;
    static constexpr int kVoices = 8;
    static constexpr int kOctaves = 12;

    int32_t octavePatch[kOctaves];  // patch index (0..7) of notes 12k..12k+11
    int32_t polyphony;              // voices in use, 0..8
    int32_t enabled;
    float pan;  // 0 left .. 1 right
    float volume;
    float level;  // also controller 13
    Vocoder vocoder;
    BiquadFilter biquadFilter;
    Delay delay;
    Chorus chorus;
    Distortion distortion;
    Reverb reverb;
    int32_t soundedLastSlice;
    Patch patches[kPatches];
    Patch* keymap[128];
    Voice voices[kVoices];
    Voice* voiceHead;
    Voice* voiceTail;
    Voice* noteVoice[128];
    int32_t monoMode;
    float controllerValues[128];
    float sendMono[kSliceFrames];
    float sendLeft[kSliceFrames];
    float sendRight[kSliceFrames];

    void init();
    void buildKeymap();
    void buildVoiceList();

    // Voice allocation.
    void noteOn(int32_t note, float velocity);
    void noteOff(int32_t note);
    void moveToHead(Voice* v);
    void moveToTail(Voice* v);

    // Controllers.
    void setController(int32_t number, int32_t value);
    void applyPatchController(Patch& patch, int32_t number);

    // Rendering.
    float leftGain() const;
    float rightGain() const;
    // muted != 0: the channel runs as ever but adds nothing to the master buffers or
    // its sends, and its mono send is zero.
    void render(RenderBlock& block, uint32_t routed, uint32_t muted = 0);

    // render() in two parts, with the biquad filter between them, so that the fast
    // path can run several channels' filters side by side. renderFront() makes all
    // of the slice's draws: the voices, the vocoder or the oscillators' sum, the
    // chorus and the distortion into chain; true when the biquad filter is to run on
    // chain (the chain is silent when neither this slice nor the last sounded).
    // renderBack(): the delay, the reverb, the pan into the master buffers or the
    // sends. Only for an enabled channel.
    bool renderFront(float* chain, RenderBlock& block);
    void renderBack(float* chain, const RenderBlock& block, uint32_t routed, uint32_t muted);

private:
    // The voices' oscillators into the two oscillator buffers, on the reference or
    // the fast path; true when any voice sounded.
    bool renderVoices(float* oscillatorBuffers, RenderBlock& block);
    bool renderVoicesFast(float* oscillatorBuffers, RenderBlock& block);
};

// Controller value 0..127 to 0..1: v times 1/127 rounded to float.
inline float scaleController(int32_t value) { return static_cast<float>(value) * 0.0078740157f; }

}  // namespace doziveda
