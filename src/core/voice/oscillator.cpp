#include "voice/oscillator.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "foundation/simd.h"
#include "voice/exact_math.h"
#include "voice/note_frequency_table.h"

namespace doziveda {

namespace {

constexpr float kSubWeights[4] = {1.0f, 1.0f, 0.5f, 0.3f};
constexpr float kPerMinute = 3.7792896e-07f;  // 1/(44100 * 60): cycles per minute to per sample

}  // namespace

void Oscillator::init() {
    beginParams();
    bankPlayer.init();
    gmPlayer.init();
    fixedPlayer.init();
    for (Lfo& lfo : subOscillators) lfo.init();
    tremoloLfo.init();
    vibratoLfo.init();
    int32_t* const ints[] = {&flags,        &waveform,     &transpose,   &sampleTranspose,
                             &tremoloShape, &tremoloRate,  &vibratoShape, &vibratoRate,
                             &filterMode,   &spare9,       &spare10};
    for (int32_t* field : ints) addIntParam(*field);
    float* const floats[] = {&pulseWidth, &glide,   &detune,  &resonance, &cutoff,      &attack,
                             &decay,      &sustain, &release, &level,     &vibratoDepth};
    for (float* field : floats) addFloatParam(*field);
    addIntParam(gmSampleOffset);
    addIntParam(gmSampleLength);
    addChild(bankPlayer);
    addChild(gmPlayer);
    addChild(fixedPlayer);
    classTag = kTagOscillator;
}

void Oscillator::restart() {
    for (Lfo& lfo : subOscillators) lfo.reset();
    bankPlayer.rewind();
    gmPlayer.rewind();
    fixedPlayer.rewind();
    tremoloLfo.reset();
    vibratoLfo.reset();
    if (waveform == kWavePluck) pluck.excite();
    if (waveform == kWaveBankSample) envelope.value = 0.0f;
}

float Oscillator::pitchHz(const RenderBlock& block, float offset) const {
    // 64-bit sum so that hostile transposes cannot overflow.
    int64_t n = static_cast<int64_t>(block.voice.note) + transpose;
    if (waveform == kWaveGmSample) n += sampleTranspose;
    if (n < 0) n = 0;
    if (n > 127) n = 127;
    float p = static_cast<float>(n) + offset;
    if (!(p >= 0.0f)) p = 0.0f;  // NaN counts as below
    if (p > 127.0f) p = 127.0f;
    const int32_t i = static_cast<int32_t>(p);
    const float r = p - static_cast<float>(i);
    float hz = i >= 127 ? noteFrequencyTable[127]
                        : (1.0f - r) * noteFrequencyTable[i] + noteFrequencyTable[i + 1] * r;
    if (hz < 0.001f) hz = 0.001f;
    return hz;
}

Oscillator::SliceSettings Oscillator::prepareSlice(const RenderBlock& block) {
    const VoiceNote& voice = block.voice;
    const int32_t legato = voice.legato;

    const float k = kInvSampleRate;
    const float f = pitchHz(block, detune) * k;
    const float f1 = pitchHz(block, detune + 0.15f) * k;
    const float rates[4] = {f, f1, f + f, f * 4.0f};
    const float g = (pow2(glide) - 1.0f) * 0.001f;

    for (int i = 0; i < 4; ++i) {
        Lfo& sub = subOscillators[i];
        sub.shape = waveform;
        sub.rate = waveform == kWaveNoise ? rates[i] * 10.0f : rates[i];
        sub.pulseThreshold = pulseWidth;
        sub.glideOn = legato;
        sub.glideCoeff = g;
    }
    bankPlayer.targetRate = bankPlayer.rateScale * f;
    gmPlayer.targetRate = gmPlayer.rateScale * f;
    fixedPlayer.targetRate = noteFrequencyTable[60] * k * fixedPlayer.rateScale;
    for (SamplePlayer* player : {&bankPlayer, &gmPlayer, &fixedPlayer}) {
        player->glideCoeff = g;
        player->glideOn = legato;
        player->prepare();
    }
    pluck.glideCoeff = g;
    pluck.glideOn = legato;
    pluck.mix = pulseWidth;
    tremoloLfo.rate = static_cast<float>(tremoloRate) * kPerMinute;
    tremoloLfo.shape = tremoloShape;
    vibratoLfo.rate = static_cast<float>(vibratoRate) * kPerMinute;
    vibratoLfo.shape = vibratoShape;
    envelope.configure(attack, decay, sustain, release);
    if (voice.noteOnPending != 0) envelope.stage = kAttack;
    if (voice.noteOffPending != 0) envelope.stage = kRelease;
    filter.configure(resonance, cutoff);
    return SliceSettings{f,
                         vibratoDepth * 0.005f,
                         voice.velocity,
                         (flags & kFlagVibrato) != 0,
                         (flags & kFlagTremolo) != 0,
                         (flags & kFlagFilterFollowsAmplitude) != 0};
}

bool Oscillator::render(float* buffer, const RenderBlock& block) {
    if ((flags & kFlagEnabled) == 0) return false;
    const SliceSettings slice = prepareSlice(block);
    const float f = slice.frequency;
    const float velocity = slice.velocity;
    const float vibratoScale = slice.vibratoScale;
    const bool vibratoOn = slice.vibratoOn;
    const bool tremoloOn = slice.tremoloOn;
    const bool filterFollows = slice.filterFollows;
    RandomGenerator& random = *block.random;
    bool running = true;
    for (uint32_t n = 0; n < block.frames; ++n) {
        float d = 0.0f;
        if (vibratoOn) {
            vibratoLfo.step(random);
            d = vibratoLfo.output * vibratoScale;
        }
        float x;
        switch (waveform) {
            case kWaveBankSample:
                bankPlayer.step();
                x = bankPlayer.output;
                break;
            case kWavePluck: {
                float q = d + f;
                if (1e-4f > q) q = 1e-4f;
                pluck.targetPeriod = 44100.0f / (q * 44100.0f);
                pluck.step(random);
                x = pluck.output;
                break;
            }
            case kWaveGmSample:
                gmPlayer.step();
                x = gmPlayer.output;
                break;
            case kWaveFixedSample:
                fixedPlayer.step();
                x = fixedPlayer.output;
                break;
            default:
                x = 0.0f;
                for (int i = 0; i < 4; ++i) {
                    if ((flags & (1 << i)) != 0) {
                        Lfo& sub = subOscillators[i];
                        sub.rateOffset = d;
                        sub.step(random);
                        x = kSubWeights[i] * sub.output + x;
                    }
                }
                break;
        }
        running = envelope.step();
        float a = envelope.value * velocity;
        if (tremoloOn) {
            tremoloLfo.step(random);
            tremoloSmooth = (tremoloLfo.output * 0.5f + 0.5f - tremoloSmooth) * 0.3f + tremoloSmooth;
            a = tremoloSmooth * a;
        }
        a = a + 1e-20f;
        if (filterMode != 0) {
            filter.process(x, filterFollows ? a : 1.0f);
            x = filterMode == 1 ? filter.low1 : filter.low2;
        }
        buffer[n] = (x + 1e-20f) * level * a + buffer[n];
    }
    return running;
}

// ---------------------------------------------------------------- fast path

namespace {

using simd::Floats;
using simd::Ints;
using simd::select;
using simd::splat;

// Lfo::step()'s new output for four lanes of one shape, before its guard is added
// (a shape that is none of the six holds its output).
template <int32_t Shape>
Floats nextOutput(Floats output, Floats phase, Floats polarity, Floats pulseTarget, Floats rate, Floats randomFrom,
                  Floats randomTo) {
    const Floats zero = splat(0.0f);
    const Floats one = splat(1.0f);
    if constexpr (Shape == kShapeTriangle) {
        return select(polarity > zero, one - splat(2.0f) * phase, splat(2.0f) * phase - one);
    } else if constexpr (Shape == kShapeSoftSquare) {
        return output + (polarity - output) * splat(0.95f);
    } else if constexpr (Shape == kShapeSaw) {
        return select(polarity > zero, phase - one, phase);
    } else if constexpr (Shape == kShapeSmoothRandom) {
        return (one - phase) * randomFrom + randomTo * phase;
    } else if constexpr (Shape == kShapeSoftPulse) {
        return output + (pulseTarget - output) * splat(0.95f);
    } else if constexpr (Shape == kShapeFallingRamp) {
        return output - rate;
    } else {
        return output;
    }
}

// The four sub-oscillators of one oscillator side by side: lane i does what
// subOscillators[i].step() does, operation for operation. Lanes of sub-oscillators
// that are off are computed but never drawn for, never added and never stored, as
// render() leaves those sub-oscillators untouched.
struct SubOscillatorLanes {
    Floats rate, currentRate, phase, output, polarity, randomFrom, randomTo, pulseTarget;
    Floats pulseThreshold, glideCoeff;
    bool glideOn;
    int enabledBits;  // bit i: sub-oscillator i steps

    SubOscillatorLanes(const Lfo (&subs)[4], int enabled) : enabledBits(enabled) {
        for (int i = 0; i < 4; ++i) {
            const Lfo& sub = subs[i];
            rate[i] = sub.rate;
            currentRate[i] = sub.currentRate;
            phase[i] = sub.phase;
            output[i] = sub.output;
            polarity[i] = sub.polarity;
            randomFrom[i] = sub.randomFrom;
            randomTo[i] = sub.randomTo;
            pulseTarget[i] = sub.pulseTarget;
            pulseThreshold[i] = sub.pulseThreshold;
            glideCoeff[i] = sub.glideCoeff;
        }
        glideOn = subs[0].glideOn != 0;  // the slice set-up gives all four the same
    }

    void storeTo(Lfo (&subs)[4], float rateOffset) const {
        for (int i = 0; i < 4; ++i) {
            if ((enabledBits & (1 << i)) == 0) continue;
            Lfo& sub = subs[i];
            sub.rateOffset = rateOffset;
            sub.currentRate = currentRate[i];
            sub.phase = phase[i];
            sub.output = output[i];
            sub.polarity = polarity[i];
            sub.randomFrom = randomFrom[i];
            sub.randomTo = randomTo[i];
            sub.pulseTarget = pulseTarget[i];
        }
    }

    // Lfo::step for every lane with rateOffset d; the shape is the slice's waveform.
    // Returns the weighted mix of the sub-oscillators that are on, added in
    // sub-oscillator order from 0 as render() adds them.
    template <int32_t Shape>
    float step(float d, RandomGenerator& random) {
        const Floats one = splat(1.0f);
        output = nextOutput<Shape>(output, phase, polarity, pulseTarget, rate, randomFrom, randomTo);
        output = output + splat(1e-20f);
        if (glideOn) {
            currentRate = (rate - currentRate) * glideCoeff + currentRate + splat(1e-20f);
        } else {
            currentRate = rate;
        }
        phase = splat(d) + currentRate + phase + splat(1e-20f);
        const Ints wrapped = phase >= one;
        const int wrapBits = simd::maskBits(wrapped) & enabledBits;
        if (wrapBits != 0) {
            randomFrom = select(wrapped, randomTo, randomFrom);
            phase = select(wrapped, phase - one, phase);
            polarity = select(wrapped, -polarity, polarity);
            pulseTarget = select(wrapped, one, pulseTarget);
            // One draw per wrap, in sub-oscillator order, as the scalar steps draw.
            for (int i = 0; i < 4; ++i) {
                if ((wrapBits & (1 << i)) != 0) randomTo[i] = random.randomBetween(-1.0f, 1.0f);
            }
        }
        pulseTarget = select(phase > pulseThreshold, polarity, pulseTarget);
        const Floats weighted = Floats{kSubWeights[0], kSubWeights[1], kSubWeights[2], kSubWeights[3]} * output;
        float x = 0.0f;
        for (int i = 0; i < 4; ++i) {
            if ((enabledBits & (1 << i)) != 0) x = weighted[i] + x;
        }
        return x;
    }
};

// A shape that is none of the six holds its output (Lfo::step's default).
constexpr int32_t kShapeHold = -1;

// x is +2^-149, the smallest positive float.
inline bool isSmallestSubnormal(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 1u;
}

}  // namespace

template <class Source>
bool Oscillator::sourceLoop(float* sources, float* amplitudes, uint32_t frames, const SliceSettings& slice,
                            RandomGenerator& random, Source&& source) {
    // Local copies the compiler can keep in registers.
    Lfo vibrato = vibratoLfo;
    Lfo tremolo = tremoloLfo;
    Envelope env = envelope;
    float smooth = tremoloSmooth;
    bool running = true;
    for (uint32_t n = 0; n < frames; ++n) {
        float d = 0.0f;
        if (slice.vibratoOn) {
            vibrato.step(random);
            d = vibrato.output * slice.vibratoScale;
        }
        sources[n] = source(d);
        running = env.step();
        float a = env.value * slice.velocity;
        if (slice.tremoloOn) {
            tremolo.step(random);
            const float target = tremolo.output * 0.5f + 0.5f;
            if (target == 0.0f && isSmallestSubnormal(smooth) && a >= -1.0f && a <= 1.0f) {
                // At a target of 0 (a square or pulse tremolo at -1) the smoothing
                // decays to the smallest subnormal and stays there: (0 - s) * 0.3
                // rounds to -0 and -0 + s is s. Then s * a is +-0 or +-s, and adding
                // 1e-20 gives 1e-20 exactly whichever it was. The same bits without
                // the subnormal arithmetic, which the processor runs a hundred times
                // slower.
                a = 0.0f;
            } else {
                smooth = (target - smooth) * 0.3f + smooth;
                a = smooth * a;
            }
        }
        amplitudes[n] = a + 1e-20f;
    }
    vibratoLfo = vibrato;
    tremoloLfo = tremolo;
    envelope = env;
    tremoloSmooth = smooth;
    return running;
}

template <int32_t Shape>
bool Oscillator::subOscillatorLoop(float* sources, float* amplitudes, uint32_t frames, const SliceSettings& slice,
                                   RandomGenerator& random) {
    SubOscillatorLanes lanes(subOscillators, flags & 0x0F);
    float lastOffset = 0.0f;
    const bool running = sourceLoop(sources, amplitudes, frames, slice, random, [&](float d) {
        lastOffset = d;
        return lanes.step<Shape>(d, random);
    });
    lanes.storeTo(subOscillators, lastOffset);
    return running;
}

bool Oscillator::renderSource(float* sources, float* amplitudes, const RenderBlock& block) {
    if ((flags & kFlagEnabled) == 0) return false;
    return runSource(prepareSlice(block), sources, amplitudes, block.frames, *block.random);
}

bool Oscillator::runSource(const SliceSettings& slice, float* sources, float* amplitudes, uint32_t frames,
                           RandomGenerator& random) {
    switch (waveform) {
        case kWaveBankSample:
            return sourceLoop(sources, amplitudes, frames, slice, random, [&](float) {
                bankPlayer.step();
                return bankPlayer.output;
            });
        case kWavePluck:
            return sourceLoop(sources, amplitudes, frames, slice, random, [&](float d) {
                float q = d + slice.frequency;
                if (1e-4f > q) q = 1e-4f;
                pluck.targetPeriod = 44100.0f / (q * 44100.0f);
                pluck.step(random);
                return pluck.output;
            });
        case kWaveGmSample:
            return sourceLoop(sources, amplitudes, frames, slice, random, [&](float) {
                gmPlayer.step();
                return gmPlayer.output;
            });
        case kWaveFixedSample:
            return sourceLoop(sources, amplitudes, frames, slice, random, [&](float) {
                fixedPlayer.step();
                return fixedPlayer.output;
            });
        case kShapeTriangle: return subOscillatorLoop<kShapeTriangle>(sources, amplitudes, frames, slice, random);
        case kShapeSoftSquare: return subOscillatorLoop<kShapeSoftSquare>(sources, amplitudes, frames, slice, random);
        case kShapeSaw: return subOscillatorLoop<kShapeSaw>(sources, amplitudes, frames, slice, random);
        case kShapeSmoothRandom:
            return subOscillatorLoop<kShapeSmoothRandom>(sources, amplitudes, frames, slice, random);
        case kShapeSoftPulse: return subOscillatorLoop<kShapeSoftPulse>(sources, amplitudes, frames, slice, random);
        case kShapeFallingRamp:
            return subOscillatorLoop<kShapeFallingRamp>(sources, amplitudes, frames, slice, random);
        default: return subOscillatorLoop<kShapeHold>(sources, amplitudes, frames, slice, random);
    }
}

bool Oscillator::drawsAreSilent() const {
    switch (waveform) {
        case kWaveNoise:  // the smooth random shape
        case kWavePluck: return false;
        // The vibrato's own state must come out right too, so a smooth random one
        // (whose output reads the values) keeps a sample player out as well.
        default: return (flags & kFlagVibrato) == 0 || vibratoShape != kShapeSmoothRandom;
    }
}

SamplePlayer* Oscillator::samplePlayer() {
    switch (waveform) {
        case kWaveBankSample: return &bankPlayer;
        case kWaveGmSample: return &gmPlayer;
        case kWaveFixedSample: return &fixedPlayer;
        default: return nullptr;
    }
}

namespace {

// The template that runSource() picks for a waveform that drawsAreSilent().
constexpr int32_t laneShape(int32_t waveform) {
    switch (waveform) {
        case kShapeTriangle:
        case kShapeSoftSquare:
        case kShapeSaw:
        case kShapeSoftPulse:
        case kShapeFallingRamp: return waveform;
        default: return kShapeHold;
    }
}

alignas(16) constexpr float kNoOffsets[kSliceFrames] = {};

// Up to four sub-oscillators of any oscillators of one shape side by side: lane k
// does what its Lfo::step() does, operation for operation, except the draw at a
// wrap, which step() returns as bit k for SourceBatch to make later. The random
// values that a wrap moves are not read by these shapes, so they stay out of the
// lanes.
struct WrapNotingLanes {
    Floats rate, currentRate, phase, output, polarity, pulseTarget, pulseThreshold, glideCoeff, weight;
    Ints glideOn;

    template <int32_t Shape>
    Floats step(Floats d, int& wrapBits) {
        static_assert(Shape != kShapeSmoothRandom);
        const Floats one = splat(1.0f);
        const Floats guard = splat(1e-20f);
        output = nextOutput<Shape>(output, phase, polarity, pulseTarget, rate, splat(0.0f), splat(0.0f));
        output = output + guard;
        currentRate = select(glideOn, (rate - currentRate) * glideCoeff + currentRate + guard, rate);
        phase = d + currentRate + phase + guard;
        const Ints wrapped = phase >= one;
        wrapBits = simd::maskBits(wrapped);
        phase = select(wrapped, phase - one, phase);
        polarity = select(wrapped, -polarity, polarity);
        pulseTarget = select(wrapped, one, pulseTarget);
        pulseTarget = select(phase > pulseThreshold, polarity, pulseTarget);
        // The term render() adds into the mix: kSubWeights[i] * output.
        return weight * output;
    }
};

}  // namespace

void SourceBatch::render(Oscillator& oscillator, const RenderBlock& block, float* source, float* amplitude,
                         bool& running) {
    const Oscillator::SliceSettings slice = oscillator.prepareSlice(block);
    if (!oscillator.drawsAreSilent() || count_ == kCapacity) {
        flush();
        if (oscillator.runSource(slice, source, amplitude, frames_, random_)) running = true;
        return;
    }
    entries_[count_++] = {&oscillator, slice, source, amplitude, &running};
}

template <int32_t Shape>
void SourceBatch::runLanes(const Lane* lanes, int count, const float* const* offsets,
                           uint8_t (*events)[kSliceFrames]) {
    WrapNotingLanes state{};
    const float* d[4];
    float* out[4] = {};
    uint8_t* wraps[4] = {};
    uint8_t bits[4] = {};
    bool vibrato = false;
    for (int k = 0; k < 4; ++k) {
        d[k] = kNoOffsets;
        if (k >= count) continue;  // an idle lane: never stored, its wraps masked off
        const Lane& lane = lanes[k];
        const Lfo& sub = entries_[lane.entry].oscillator->subOscillators[lane.sub];
        state.rate[k] = sub.rate;
        state.currentRate[k] = sub.currentRate;
        state.phase[k] = sub.phase;
        state.output[k] = sub.output;
        state.polarity[k] = sub.polarity;
        state.pulseTarget[k] = sub.pulseTarget;
        state.pulseThreshold[k] = sub.pulseThreshold;
        state.glideCoeff[k] = sub.glideCoeff;
        state.weight[k] = kSubWeights[lane.sub];
        state.glideOn[k] = sub.glideOn != 0 ? -1 : 0;
        d[k] = offsets[lane.entry];
        if (d[k] != kNoOffsets) vibrato = true;
        out[k] = entries_[lane.entry].source;
        wraps[k] = events[lane.entry];
        bits[k] = static_cast<uint8_t>(2 << lane.sub);
    }
    const int used = (1 << count) - 1;
    const auto note = [&](uint32_t n, int wrapBits) {
        wrapBits &= used;
        for (int k = 0; k < 4; ++k) {
            if ((wrapBits & (1 << k)) != 0) wraps[k][n] |= bits[k];
        }
    };
    const uint32_t frames = frames_;
    uint32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        // Four frames' vibrato offsets per lane, turned into four frames of the lanes.
        Floats d0 = splat(0.0f), d1 = d0, d2 = d0, d3 = d0;
        if (vibrato) {
            d0 = simd::load(d[0] + n);
            d1 = simd::load(d[1] + n);
            d2 = simd::load(d[2] + n);
            d3 = simd::load(d[3] + n);
            simd::transpose(d0, d1, d2, d3);
        }
        int b0, b1, b2, b3;
        Floats w0 = state.step<Shape>(d0, b0);
        Floats w1 = state.step<Shape>(d1, b1);
        Floats w2 = state.step<Shape>(d2, b2);
        Floats w3 = state.step<Shape>(d3, b3);
        if (((b0 | b1 | b2 | b3) & used) != 0) {
            note(n, b0);
            note(n + 1, b1);
            note(n + 2, b2);
            note(n + 3, b3);
        }
        simd::transpose(w0, w1, w2, w3);
        // Lane order: the lanes of one oscillator add in sub-oscillator order.
        const Floats rows[4] = {w0, w1, w2, w3};
        for (int k = 0; k < count; ++k) simd::store(out[k] + n, rows[k] + simd::load(out[k] + n));
    }
    for (; n < frames; ++n) {
        int b;
        const Floats w = state.step<Shape>(Floats{d[0][n], d[1][n], d[2][n], d[3][n]}, b);
        note(n, b);
        for (int k = 0; k < count; ++k) out[k][n] = w[k] + out[k][n];
    }
    for (int k = 0; k < count; ++k) {
        Lfo& sub = entries_[lanes[k].entry].oscillator->subOscillators[lanes[k].sub];
        sub.rateOffset = d[k][frames - 1];  // the last sample's vibrato offset, as render() leaves it
        sub.currentRate = state.currentRate[k];
        sub.phase = state.phase[k];
        sub.output = state.output[k];
        sub.polarity = state.polarity[k];
        sub.pulseTarget = state.pulseTarget[k];
    }
}

template <int32_t Shape>
void SourceBatch::runShape(const float* const* offsets, uint8_t (*events)[kSliceFrames]) {
    Lane lanes[4 * kCapacity];
    int count = 0;
    for (int i = 0; i < count_; ++i) {
        Oscillator& oscillator = *entries_[i].oscillator;
        if (oscillator.samplePlayer() != nullptr || laneShape(oscillator.waveform) != Shape) continue;
        for (int sub = 0; sub < 4; ++sub) {
            if ((oscillator.flags & (1 << sub)) != 0) lanes[count++] = {i, sub};
        }
    }
    for (int first = 0; first < count; first += 4) {
        runLanes<Shape>(lanes + first, std::min(4, count - first), offsets, events);
    }
}

void SourceBatch::flush() {
    if (count_ == 0) return;
    const uint32_t frames = frames_;
    if (count_ == 1) {
        // Nothing to put beside it: the oscillator's own loop.
        const Entry& e = entries_[0];
        if (e.oscillator->runSource(e.slice, e.source, e.amplitude, frames, random_)) *e.running = true;
        count_ = 0;
        return;
    }
    // The sample players' sources, and the vibratos, each wrap noted instead of
    // drawn for (their shapes do not read the values, and a sample player does not
    // read the vibrato), giving each sample's offset to the sub-oscillators' rates.
    alignas(16) float offsetStore[kCapacity][kSliceFrames];
    const float* offsets[kCapacity];
    uint8_t events[kCapacity][kSliceFrames];  // bit 0: the vibrato wrapped; bit 1 + i: sub-oscillator i
    Lfo vibratos[kCapacity];
    for (int i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        std::memset(events[i], 0, frames);
        offsets[i] = kNoOffsets;
        if (SamplePlayer* player = e.oscillator->samplePlayer()) {
            for (uint32_t n = 0; n < frames; ++n) {
                player->step();
                e.source[n] = player->output;
            }
        } else {
            std::memset(e.source, 0, frames * sizeof(float));  // the mix starts from 0.0f
        }
        if (!e.slice.vibratoOn) continue;
        const Lfo& original = e.oscillator->vibratoLfo;
        Lfo vibrato = original;
        for (uint32_t n = 0; n < frames; ++n) {
            bool wrapped = false;
            vibrato.advance([&wrapped] {
                wrapped = true;
                return 0.0f;
            });
            events[i][n] = wrapped ? 1 : 0;
            offsetStore[i][n] = vibrato.output * e.slice.vibratoScale;
        }
        vibrato.randomFrom = original.randomFrom;  // the draws below move them
        vibrato.randomTo = original.randomTo;
        vibratos[i] = vibrato;
        offsets[i] = offsetStore[i];
    }
    runShape<kShapeTriangle>(offsets, events);
    runShape<kShapeSoftSquare>(offsets, events);
    runShape<kShapeSaw>(offsets, events);
    runShape<kShapeSoftPulse>(offsets, events);
    runShape<kShapeFallingRamp>(offsets, events);
    runShape<kShapeHold>(offsets, events);
    // Oscillator by oscillator and sample by sample: the draws of the vibrato's and
    // the sub-oscillators' wraps in render()'s order, then the envelope and the
    // tremolo as render() has them.
    for (int i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        Oscillator& oscillator = *e.oscillator;
        Oscillator::SliceSettings slice = e.slice;
        slice.vibratoOn = false;  // stepped above
        Lfo& vibrato = vibratos[i];
        const uint8_t* wraps = events[i];
        float* const source = e.source;
        uint32_t n = 0;
        const bool running =
            oscillator.sourceLoop(source, e.amplitude, frames, slice, random_, [&](float) {
                const uint32_t at = n++;
                if (const uint8_t w = wraps[at]; w != 0) {
                    if ((w & 1) != 0) {
                        vibrato.randomFrom = vibrato.randomTo;
                        vibrato.randomTo = random_.randomBetween(-1.0f, 1.0f);
                    }
                    for (int sub = 0; sub < 4; ++sub) {
                        if ((w & (2 << sub)) == 0) continue;
                        Lfo& lfo = oscillator.subOscillators[sub];
                        lfo.randomFrom = lfo.randomTo;
                        lfo.randomTo = random_.randomBetween(-1.0f, 1.0f);
                    }
                }
                return source[at];
            });
        if (e.slice.vibratoOn) oscillator.vibratoLfo = vibrato;
        if (running) *e.running = true;
    }
    count_ = 0;
}

namespace {

// Four oscillators' voice filters side by side, lane k doing what VoiceFilter::process
// and the end of render() do for slot k. Lanes whose oscillator has no filter pass
// the source and keep their filter state as it was.
struct FilterLanes {
    Floats damping, baseCoeff, modDepth, level;
    Floats high1, band1, low1, high2, band2, low2;
    Ints follows;   // the frequency follows the amplitude (flag 0x40)
    Ints firstLow;  // filterMode 1: the first stage's low-pass is the output
    Ints filtered;  // filterMode not 0
    VoiceFilter* filters[4];
    const float* sources[4];
    const float* amplitudes[4];
    float* buffers[4];

    // Slots beyond count are idle lanes: silent, with spare state and buffers.
    void load(const SourceSlot* slots, int count, VoiceFilter& spareFilter, const float* silence, float* sink) {
        for (int k = 0; k < 4; ++k) {
            const bool used = k < count;
            Oscillator* osc = used ? slots[k].oscillator : nullptr;
            VoiceFilter& f = used ? osc->filter : spareFilter;
            filters[k] = &f;
            sources[k] = used ? slots[k].source : silence;
            amplitudes[k] = used ? slots[k].amplitude : silence;
            buffers[k] = used ? slots[k].buffer : sink;
            damping[k] = f.damping;
            baseCoeff[k] = f.baseCoeff;
            modDepth[k] = f.modDepth;
            level[k] = used ? osc->level : 0.0f;
            high1[k] = f.high1;
            band1[k] = f.band1;
            low1[k] = f.low1;
            high2[k] = f.high2;
            band2[k] = f.band2;
            low2[k] = f.low2;
            follows[k] = used && (osc->flags & kFlagFilterFollowsAmplitude) != 0 ? -1 : 0;
            firstLow[k] = used && osc->filterMode == 1 ? -1 : 0;
            filtered[k] = used && osc->filterMode != 0 ? -1 : 0;
        }
    }

    void storeState() const {
        for (int k = 0; k < 4; ++k) {
            if (filtered[k] == 0) continue;
            VoiceFilter& f = *filters[k];
            f.high1 = high1[k];
            f.band1 = band1[k];
            f.low1 = low1[k];
            f.high2 = high2[k];
            f.band2 = band2[k];
            f.low2 = low2[k];
        }
    }

    // One frame of the four slots: source x and amplitude a in, the term render()
    // adds into each buffer out.
    Floats step(Floats x, Floats a) {
        const Floats guard = splat(1e-20f);
        const Floats f = modDepth * select(follows, a, splat(1.0f)) + baseCoeff;
        const Floats h1 = (x + guard) - (damping * band1 + guard) - low1;
        const Floats b1 = h1 * f + band1;
        low1 = b1 * f + low1 + guard;
        band1 = b1 + guard;
        high1 = h1 + guard;
        const Floats h2 = low1 - band2 - low2;
        const Floats b2 = h2 * f + band2;
        low2 = b2 * f + low2 + guard;
        band2 = b2 + guard;
        high2 = h2 + guard;
        const Floats y = select(filtered, select(firstLow, low1, low2), x);
        // A quiet filter output times an amplitude near 1e-20 is subnormal.
        return simd::productViaDouble((y + guard) * level, a);
    }
};

// Runs Groups groups of four slots together, so that their filters' recurrences
// overlap in time.
template <int Groups>
void finishGroups(FilterLanes* groups, uint32_t frames) {
    uint32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        for (int g = 0; g < Groups; ++g) {
            FilterLanes& lanes = groups[g];
            // Rows of four frames per slot, turned into four frames of the four slots.
            Floats x0 = simd::load(lanes.sources[0] + n), x1 = simd::load(lanes.sources[1] + n);
            Floats x2 = simd::load(lanes.sources[2] + n), x3 = simd::load(lanes.sources[3] + n);
            Floats a0 = simd::load(lanes.amplitudes[0] + n), a1 = simd::load(lanes.amplitudes[1] + n);
            Floats a2 = simd::load(lanes.amplitudes[2] + n), a3 = simd::load(lanes.amplitudes[3] + n);
            simd::transpose(x0, x1, x2, x3);
            simd::transpose(a0, a1, a2, a3);
            Floats t0 = lanes.step(x0, a0);
            Floats t1 = lanes.step(x1, a1);
            Floats t2 = lanes.step(x2, a2);
            Floats t3 = lanes.step(x3, a3);
            simd::transpose(t0, t1, t2, t3);
            // Slot order: a later slot may add into the same buffer.
            const Floats terms[4] = {t0, t1, t2, t3};
            for (int k = 0; k < 4; ++k) {
                float* const buffer = lanes.buffers[k] + n;
                simd::store(buffer, terms[k] + simd::load(buffer));
            }
        }
    }
    for (; n < frames; ++n) {
        for (int g = 0; g < Groups; ++g) {
            FilterLanes& lanes = groups[g];
            const Floats x = {lanes.sources[0][n], lanes.sources[1][n], lanes.sources[2][n], lanes.sources[3][n]};
            const Floats a = {lanes.amplitudes[0][n], lanes.amplitudes[1][n], lanes.amplitudes[2][n],
                              lanes.amplitudes[3][n]};
            const Floats t = lanes.step(x, a);
            for (int k = 0; k < 4; ++k) lanes.buffers[k][n] = t[k] + lanes.buffers[k][n];
        }
    }
}

// A slot without a voice filter: the end of render() four frames at a time.
void addUnfiltered(const SourceSlot& slot, uint32_t frames) {
    const float level = slot.oscillator->level;
    uint32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        const Floats x = simd::load(slot.source + n);
        const Floats term = simd::productViaDouble((x + splat(1e-20f)) * splat(level), simd::load(slot.amplitude + n));
        simd::store(slot.buffer + n, term + simd::load(slot.buffer + n));
    }
    for (; n < frames; ++n) slot.buffer[n] = (slot.source[n] + 1e-20f) * level * slot.amplitude[n] + slot.buffer[n];
}

}  // namespace

void finishSources(const SourceSlot* slots, int count, uint32_t frames) {
    // Slots without a filter add on their own, along time, unless a slot with one
    // adds into the same buffer: the adds into a buffer keep the slots' order.
    SourceSlot filtered[SourceBatch::kCapacity];
    int lanesCount = 0;
    for (int i = 0; i < count; ++i) {
        bool alone = slots[i].oscillator->filterMode == 0;
        for (int j = 0; j < count && alone; ++j) {
            if (slots[j].buffer == slots[i].buffer && slots[j].oscillator->filterMode != 0) alone = false;
        }
        if (alone) {
            addUnfiltered(slots[i], frames);
        } else {
            filtered[lanesCount++] = slots[i];
        }
    }
    alignas(16) static constexpr float kSilence[kSliceFrames] = {};
    alignas(16) float sink[kSliceFrames];
    VoiceFilter spareFilter{};
    for (int first = 0; first < lanesCount; first += 8) {
        FilterLanes groups[2];
        const int inPair = std::min(8, lanesCount - first);
        groups[0].load(filtered + first, std::min(4, inPair), spareFilter, kSilence, sink);
        if (inPair > 4) {
            groups[1].load(filtered + first + 4, inPair - 4, spareFilter, kSilence, sink);
            finishGroups<2>(groups, frames);
        } else {
            finishGroups<1>(groups, frames);
        }
        groups[0].storeState();
        if (inPair > 4) groups[1].storeState();
    }
}

}  // namespace doziveda
