/*
 * Turns the voice's note into pitches in Hz and renders one oscillator of a voice into a shared
 * buffer. init registers the parameters and the three sample-player children in a fixed order, and
 * restart resets the running state on note-on. Each render call first configures every modulator
 * from the parameters for the whole block, then runs a per-sample loop: vibrato offset, then the
 * source chosen by waveform, then envelope, tremolo and filter. Every draw from the shared random
 * generator happens in that loop, so the order of steps in it fixes the sound.
 */
#include "voice/oscillator.h"

#include <initializer_list>

#include "engine/voice.h"
#include "voice/exact_math.h"
#include "voice/note_frequency_table.h"

namespace doziveda {

namespace {

// Weights of sub-oscillators 0 to 3 in the mix; only those whose bit 0 to 3 of flags is set are
// summed.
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
    // Ints, then floats, then the two GM sample fields, in the index order the header lists.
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
    // Only the plucked string gets a fresh excitation, and only a bank-sample source starts its
    // envelope from zero.
    if (waveform == kWavePluck) pluck.excite();
    if (waveform == kWaveBankSample) envelope.value = 0.0f;
}

float Oscillator::pitchHz(const RenderBlock& block, float offset) const {
    // 64-bit sum so that hostile transposes cannot overflow.
    int64_t n = static_cast<int64_t>(block.voice->note) + transpose;
    if (waveform == kWaveGmSample) n += sampleTranspose;
    if (n < 0) n = 0;
    if (n > 127) n = 127;
    // Interpolates between neighbouring table entries; for note 60 with offset 0.5, i is 60 and r
    // is 0.5, giving the midpoint of entries 60 and 61.
    float p = static_cast<float>(n) + offset;
    if (!(p >= 0.0f)) p = 0.0f;  // NaN counts as below
    if (p > 127.0f) p = 127.0f;
    const int32_t i = static_cast<int32_t>(p);
    const float r = p - static_cast<float>(i);
    // At 127 the table's last entry is used as is, so entry 128 is never read.
    float hz = i >= 127 ? noteFrequencyTable[127]
                        : (1.0f - r) * noteFrequencyTable[i] + noteFrequencyTable[i + 1] * r;
    if (hz < 0.001f) hz = 0.001f;
    return hz;
}

bool Oscillator::render(float* buffer, const RenderBlock& block) {
    if ((flags & kFlagEnabled) == 0) return false;
    const Voice& voice = *block.voice;
    const int32_t legato = voice.legato;
    const float velocity = voice.velocity;

    const float k = kInvSampleRate;
    // Sub-oscillator 1 runs 0.15 semitone above the base pitch; sub-oscillators 2 and 3 run at
    // twice and four times its rate.
    const float f = pitchHz(block, detune) * k;
    const float f1 = pitchHz(block, detune + 0.15f) * k;
    const float rates[4] = {f, f1, f + f, f * 4.0f};
    // A glide of 0 gives a coefficient of 0.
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
    // The fixed-sample player ignores the voice's note and always plays relative to note 60.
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
    const float vibratoScale = vibratoDepth * 0.005f;
    envelope.configure(attack, decay, sustain, release);
    if (voice.noteOnPending != 0) envelope.stage = kAttack;
    // When both note-on and note-off are pending, release wins because it is set last.
    if (voice.noteOffPending != 0) envelope.stage = kRelease;
    filter.configure(resonance, cutoff);

    const bool vibratoOn = (flags & kFlagVibrato) != 0;
    const bool tremoloOn = (flags & kFlagTremolo) != 0;
    const bool filterFollows = (flags & kFlagFilterFollowsAmplitude) != 0;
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
                // This reduces to 1/q samples, and the floor on q caps the period at 10000
                // samples.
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
                    // Bit 0 is also the enable bit, so an enabled oscillator always includes
                    // sub-oscillator 0.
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
            // Maps the tremolo output to 0..1 and moves 30% of the way toward it each sample,
            // smoothing abrupt shapes.
            tremoloSmooth = (tremoloLfo.output * 0.5f + 0.5f - tremoloSmooth) * 0.3f + tremoloSmooth;
            a = tremoloSmooth * a;
        }
        a = a + 1e-20f;
        if (filterMode != 0) {
            filter.process(x, filterFollows ? a : 1.0f);
            x = filterMode == 1 ? filter.low1 : filter.low2;
        }
        // Adds to what the buffer already holds, so other oscillators' output in it is kept.
        buffer[n] = (x + 1e-20f) * level * a + buffer[n];
    }
    // Reflects the envelope after the last frame; with zero frames it stays true.
    return running;
}

}  // namespace doziveda
