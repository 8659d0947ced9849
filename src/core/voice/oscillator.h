// Oscillator: one sound generator of a Patch. Per slice it derives its pitch from
// the voice's note and configures its modulators; per sample it produces a source
// (a mix of up to four sub-oscillators, a sample player or the plucked string),
// applies vibrato, the envelope, tremolo and the voice filter, and adds the result
// into its accumulation buffer.
//
// render() is the reference statement of that arithmetic. The fast path splits it
// in two with the same bits: renderSource() computes the source and the amplitude
// of every sample, the four sub-oscillators side by side in lanes and the loop
// chosen once per slice, drawing from the generator in render()'s order; then
// finishSources() runs the voice filters of up to eight oscillators side by side
// and adds them into their buffers in render()'s order. SourceBatch runs the first
// part for a channel's voices together, several oscillators' sub-oscillators side
// by side.
#pragma once

#include <cstdint>

#include "foundation/param_object.h"
#include "foundation/render_block.h"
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

    // Fast path, first part: render() up to the voice filter. Writes block.frames
    // sources (before the filter) and amplitudes; the same result as render().
    bool renderSource(float* source, float* amplitude, const RenderBlock& block);

private:
    friend class SourceBatch;

    // What render() derives once per slice.
    struct SliceSettings {
        float frequency;  // cycles per sample of the voice's note with detune
        float vibratoScale;
        float velocity;
        bool vibratoOn;
        bool tremoloOn;
        bool filterFollows;
    };
    SliceSettings prepareSlice(const RenderBlock& block);

    // renderSource() after prepareSlice().
    bool runSource(const SliceSettings& slice, float* sources, float* amplitudes, uint32_t frames,
                   RandomGenerator& random);

    // The source's samples and the oscillator's state do not depend on the values
    // drawn from the generator: a sample player or a sub-oscillator mix, where
    // neither the shape nor a vibrato's shape is the smooth random one. SourceBatch
    // may then take the draws out of the sample loop.
    bool drawsAreSilent() const;

    // The sample player of a sample waveform, else nullptr.
    SamplePlayer* samplePlayer();

    // The per-sample loop of renderSource() around one kind of source, chosen once
    // per slice: source(d) gives the next source sample for vibrato offset d.
    template <class Source>
    bool sourceLoop(float* sources, float* amplitudes, uint32_t frames, const SliceSettings& slice,
                    RandomGenerator& random, Source&& source);
    template <int32_t Shape>
    bool subOscillatorLoop(float* sources, float* amplitudes, uint32_t frames, const SliceSettings& slice,
                           RandomGenerator& random);
};

// Fast path, first part for all of a channel's voices: renderSource() of each
// enabled oscillator in render() order, with the sub-oscillators of several
// oscillators side by side in lanes. An oscillator whose samples do not depend on
// the generator's values (Oscillator::drawsAreSilent) waits in the batch: its sub-
// oscillators step in lanes with those of the others (a sample player steps on its
// own), each wrap only noted, and the draws are made afterwards, oscillator by
// oscillator and sample by sample in the order render() makes them, together with
// the envelope and the tremolo (whose draws stay in place). Any other oscillator
// first empties the batch, then runs at once, so the generator's sequence is
// render()'s.
class SourceBatch {
public:
    static constexpr int kCapacity = 16;  // eight voices of two oscillators

    SourceBatch(RandomGenerator& random, uint32_t frames) : random_(random), frames_(frames) {}

    // renderSource(source, amplitude, block) of an enabled oscillator, now or at the
    // next flush(); its result is or-ed into running then.
    void render(Oscillator& oscillator, const RenderBlock& block, float* source, float* amplitude, bool& running);

    // Finishes every oscillator that waits.
    void flush();

private:
    struct Entry {
        Oscillator* oscillator;
        Oscillator::SliceSettings slice;
        float* source;
        float* amplitude;
        bool* running;
    };
    struct Lane {
        int entry;  // index into entries_
        int sub;    // sub-oscillator 0..3
    };
    template <int32_t Shape>
    void runShape(const float* const* offsets, uint8_t (*events)[kSliceFrames]);
    template <int32_t Shape>
    void runLanes(const Lane* lanes, int count, const float* const* offsets, uint8_t (*events)[kSliceFrames]);

    RandomGenerator& random_;
    uint32_t frames_;
    Entry entries_[kCapacity];
    int count_ = 0;
};

// One oscillator's part of finishSources(): its renderSource() output and the
// buffer render() would have added it into.
struct SourceSlot {
    Oscillator* oscillator;
    const float* source;     // block.frames values, readable up to kSliceFrames
    const float* amplitude;  // the same
    float* buffer;
};

// Fast path, second part: each slot's source through its oscillator's voice filter,
// times level and amplitude, added into its buffer, exactly as the end of render()
// does. Slots are taken in the order given, which must be the order of the
// render() calls they stand for; count is at most SourceBatch::kCapacity and frames
// at most kSliceFrames. The filters of up to eight slots run side by side; slots
// without a filter add along time, four frames at a time.
void finishSources(const SourceSlot* slots, int count, uint32_t frames);

}  // namespace doziveda
