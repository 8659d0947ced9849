// Oscillator: one sound generator of a Patch. Per slice it derives its pitch from
// the voice's note and configures its modulators; per sample it produces a source
// (a mix of up to four sub-oscillators, a sample player or the plucked string),
// applies vibrato, the envelope, tremolo and the voice filter, and adds the result
// into its accumulation buffer.
#pragma once

#include <cstdint>

#include "engine/param_object.h"
#include "engine/render_block.h"
#include "voice/envelope.h"
#include "voice/lfo.h"
#include "voice/plucked_string.h"
#include "voice/sample_player.h"
#include "voice/voice_filter.h"

namespace doziveda {

// Bits of Oscillator::flags.
enum OscillatorFlag : int32_t {
    kFlagEnabled = 0x01,  // also selects sub-oscillator 0
    kFlagSub1 = 0x02,
    kFlagSub2 = 0x04,
    kFlagSub3 = 0x08,
    kFlagTremolo = 0x10,
    kFlagVibrato = 0x20,
    kFlagFilterFollowsAmplitude = 0x40,
};

// Waveforms with a source other than the sub-oscillator mix; every other value
// selects the mix with that Lfo shape (3 also multiplies the rates by 10).
enum Waveform : int32_t {
    kWaveNoise = 3,
    kWaveBankSample = 5,
    kWavePluck = 6,
    kWaveGmSample = 8,
    kWaveFixedSample = 9,
};

struct Oscillator : ParamObject {
    // Int parameters, in index order.
    int32_t flags;
    int32_t waveform;
    int32_t transpose;        // semitones
    int32_t sampleTranspose;  // semitones, waveform 8 only
    int32_t tremoloShape;
    int32_t tremoloRate;  // phase cycles per minute
    int32_t vibratoShape;
    int32_t vibratoRate;  // phase cycles per minute
    int32_t filterMode;   // 0 off, 1 stage-1 low-pass, other: stage-2 low-pass
    int32_t spare9;
    int32_t spare10;
    int32_t gmSampleOffset;  // bytes into the GM collection
    int32_t gmSampleLength;  // bytes
    // Float parameters, in index order.
    float pulseWidth;
    float glide;
    float detune;  // semitones
    float resonance;
    float cutoff;
    float attack;
    float decay;
    float sustain;
    float release;
    float level;
    float vibratoDepth;
    // Children.
    SamplePlayer bankPlayer;
    SamplePlayer gmPlayer;
    SamplePlayer fixedPlayer;
    // Running state.
    Lfo subOscillators[4];
    Lfo tremoloLfo;
    Lfo vibratoLfo;
    Envelope envelope;
    VoiceFilter filter;
    PluckedString pluck;
    float tremoloSmooth;

    void init();

    // Note-on restart of the voice's copy.
    void restart();

    // Frequency in Hz of the voice's note plus offset semitones.
    float pitchHz(const RenderBlock& block, float offset) const;

    // Adds block.frames samples into buffer; false when disabled or released.
    bool render(float* buffer, const RenderBlock& block);
};

}  // namespace doziveda
