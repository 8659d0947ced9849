// Oscillator: pitch and its clamps, the per-slice set-up of its modulators and
// players, the first sample of each source, the voice flags, and what a disabled
// or empty render does.
#include "voice/oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/render_block.h"
#include "voice/noise_table.h"
#include "voice/note_frequency_table.h"

namespace doziveda {
namespace {

class OscillatorTest : public testing::Test {
protected:
    void SetUp() override {
        block.random = &random;
        voice->note = 69;
        voice->velocity = 1.0f;
        voice->noteOnPending = 1;
        makeOscillator(0, kFlagEnabled);
    }

    // A fresh, restarted oscillator at full level from its first sample.
    void makeOscillator(int32_t waveform, int32_t flags) {
        osc = std::make_unique<Oscillator>();
        osc->init();
        osc->waveform = waveform;
        osc->flags = flags;
        osc->attack = 1.0f;
        osc->sustain = 1.0f;
        osc->level = 1.0f;
        osc->restart();
    }

    bool render(uint32_t frames) {
        block.frames = frames;
        return osc->render(buffer, block);
    }

    void fillBuffer(float value) {
        for (float& s : buffer) s = value;
    }

    std::unique_ptr<Oscillator> osc;
    VoiceNote* voice = &block.voice;  // the note the channel would copy in
    RandomGenerator random{kSeedAfterNoiseTable};
    RenderBlock block{};
    float buffer[kSliceFrames] = {};
};

TEST_F(OscillatorTest, PitchFigures) {
    struct Case {
        int32_t note, transpose;
        float detune;
        int32_t waveform, sampleTranspose;
        float wantHz;
    };
    const Case cases[] = {
        {60, -65, 0.0f, 0, 0, 8.1758f},    // note -5 plays note 0
        {100, 40, 0.0f, 0, 0, 12543.93f},  // note 140 plays note 127
        {69, 0, 0.5f, 0, 0, 453.0834f},    // linear in Hz between 69 and 70
        {127, 0, 0.5f, 0, 0, 12543.93f},   // above 127 is entry 127
        {126, 0, 1.5f, 0, 0, 12543.93f},
        {60, 0, -61.0f, 0, 0, 8.1758f},                 // below 0 is entry 0
        {60, 0, 0.0f, kWaveGmSample, 9, 440.00146f},    // the GM player adds sampleTranspose
        {60, 0, 0.0f, kWaveBankSample, 9, 261.62634f},  // no other waveform does
        {60, 9, 0.0f, kWaveBankSample, 0, 440.00146f},
    };
    for (const Case& c : cases) {
        voice->note = c.note;
        osc->transpose = c.transpose;
        osc->waveform = c.waveform;
        osc->sampleTranspose = c.sampleTranspose;
        EXPECT_EQ(osc->pitchHz(block, c.detune), c.wantHz)
            << "note " << c.note << " transpose " << c.transpose << " detune " << c.detune;
    }
}

TEST_F(OscillatorTest, HostilePitchSettingsStayInTheTable) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t small = std::numeric_limits<int32_t>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int32_t note, transpose, sampleTranspose;
        float detune;
    };
    const Case cases[] = {{big, big, big, 0.0f}, {small, small, small, 0.0f}, {60, 0, 0, nan},    {60, 0, 0, inf},
                          {60, 0, 0, -inf},      {60, 0, 0, 1e30f},           {big, 1, 0, -1e30f}};
    for (const Case& c : cases) {
        voice->note = c.note;
        osc->waveform = kWaveGmSample;
        osc->transpose = c.transpose;
        osc->sampleTranspose = c.sampleTranspose;
        const float hz = osc->pitchHz(block, c.detune);
        EXPECT_GE(hz, 8.1758f) << "note " << c.note << " detune " << c.detune;
        EXPECT_LE(hz, 12543.93f) << "note " << c.note << " detune " << c.detune;
    }
}

// Sub-oscillators run at f, 0.15 semitone above f, 2f and 4f; waveform 3 (noise)
// multiplies all four by 10.
TEST_F(OscillatorTest, SubOscillatorRates) {
    const float f = 440.00146f * kInvSampleRate;
    const float f1 = osc->pitchHz(block, 0.15f) * kInvSampleRate;
    const float want[4] = {f, f1, f + f, f * 4.0f};
    for (int32_t waveform : {2, 3}) {
        makeOscillator(waveform, 0x0F);
        render(1);
        const float scale = waveform == 3 ? 10.0f : 1.0f;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(osc->subOscillators[i].rate, want[i] * scale) << "waveform " << waveform << " sub " << i;
        }
    }
    // At the top of the table the 0.15 offset has nowhere to go.
    voice->note = 127;
    makeOscillator(2, 0x0F);
    osc->detune = 0.5f;
    render(1);
    EXPECT_EQ(osc->subOscillators[1].rate, osc->subOscillators[0].rate);
}

// Vibrato reaches every sub-oscillator as the same absolute offset, not scaled by
// their ratios nor by the x10 of waveform 3.
TEST_F(OscillatorTest, VibratoOffsetIsNotScaled) {
    makeOscillator(kWaveNoise, 0x0F | kFlagVibrato);
    osc->vibratoDepth = 0.8f;
    osc->vibratoRate = 600;
    render(1);  // the vibrato triangle's first value is 1
    for (int i = 0; i < 4; ++i) EXPECT_EQ(osc->subOscillators[i].rateOffset, 0.8f * 0.005f) << "sub " << i;
}

// First sample of a restarted note at full envelope, added into a buffer that holds
// 0.25: the sub-oscillator weights 1, 1, 0.5, 0.3 summed in order, tremolo's first
// gain 0.3, and each source's first value.
TEST_F(OscillatorTest, FirstSampleBySource) {
    const std::vector<float> bankData = {0.625f, -0.5f, 0.25f, 0.0f};
    struct Case {
        int32_t waveform, flags;
        float level, velocity, want;
    };
    const Case cases[] = {
        {0, 0x01, 1.0f, 1.0f, 1.0f},
        {0, 0x03, 1.0f, 1.0f, 2.0f},
        {0, 0x05, 1.0f, 1.0f, 1.5f},
        {0, 0x09, 1.0f, 1.0f, 0.3f + 1.0f},
        {0, 0x0F, 1.0f, 1.0f, 0.3f + 2.5f},
        {0, 0x01, 0.5f, 0.25f, 0.125f},
        {0, 0x01 | kFlagTremolo, 1.0f, 1.0f, 0.3f},
        {2, 0x01, 1.0f, 1.0f, -1.0f},                           // saw
        {1, 0x01, 1.0f, 1.0f, 0.95f},                           // soft square
        {7, 0x01, 1.0f, 1.0f, -(440.00146f * kInvSampleRate)},  // falling ramp
        {kWavePluck, 0x01, 1.0f, 1.0f, -1.0f},                  // noise table entry 0
        {kWaveBankSample, 0x01, 1.0f, 1.0f, 0.625f},
    };
    for (const Case& c : cases) {
        makeOscillator(c.waveform, c.flags);
        osc->level = c.level;
        voice->velocity = c.velocity;
        osc->bankPlayer.data = bankData.data();
        osc->bankPlayer.length = static_cast<int32_t>(bankData.size());
        fillBuffer(0.25f);
        EXPECT_TRUE(render(1));
        EXPECT_EQ(buffer[0], c.want + 0.25f) << "waveform " << c.waveform << " flags " << c.flags;
        EXPECT_EQ(buffer[1], 0.25f);
    }
}

TEST_F(OscillatorTest, DisabledAddsNothing) {
    makeOscillator(0, 0x7E);  // every bit but the enable bit
    fillBuffer(0.25f);
    EXPECT_FALSE(render(kSliceFrames));
    for (float s : buffer) ASSERT_EQ(s, 0.25f);
    EXPECT_EQ(osc->subOscillators[1].rate, 0.0f);  // nothing was set up
}

TEST_F(OscillatorTest, EmptySliceReportsSounding) {
    fillBuffer(0.25f);
    EXPECT_TRUE(render(0));
    for (float s : buffer) ASSERT_EQ(s, 0.25f);
}

// The slice set-up sets the stage from the voice's flags before any sample: a
// note-on restarts the attack from the current value, a note-off wins over it.
TEST_F(OscillatorTest, VoiceFlagsSetTheEnvelopeStage) {
    struct Case {
        uint8_t noteOn, noteOff;
        int32_t wantStage;
    };
    const Case cases[] = {{1, 0, kAttack}, {0, 1, kRelease}, {1, 1, kRelease}, {0, 0, kSustain}};
    for (const Case& c : cases) {
        osc->envelope.stage = kSustain;
        osc->envelope.value = 0.4f;
        voice->noteOnPending = c.noteOn;
        voice->noteOffPending = c.noteOff;
        render(0);
        EXPECT_EQ(osc->envelope.stage, c.wantStage) << "on " << int(c.noteOn) << " off " << int(c.noteOff);
        EXPECT_EQ(osc->envelope.value, 0.4f);
    }
}

// filterMode 0 never advances the filter; 1 takes stage 1's low-pass, any other
// value stage 2's.
TEST_F(OscillatorTest, FilterMode) {
    for (int32_t mode : {0, 1, 2, 5, -1}) {
        makeOscillator(2, kFlagEnabled);
        osc->filterMode = mode;
        osc->cutoff = 0.3f;
        osc->resonance = 0.5f;
        fillBuffer(0.0f);
        render(kSliceFrames);
        const VoiceFilter& f = osc->filter;
        EXPECT_GT(f.baseCoeff, 0.0f);  // configured whatever the mode
        if (mode == 0) {
            EXPECT_EQ(f.low1, 0.0f);
            EXPECT_EQ(f.band1, 0.0f);
            EXPECT_EQ(f.high1, 0.0f);
            EXPECT_EQ(f.low2, 0.0f);
            EXPECT_EQ(f.band2, 0.0f);
            EXPECT_EQ(f.high2, 0.0f);
        } else {
            const float want = mode == 1 ? f.low1 : f.low2;
            EXPECT_NE(want, 0.0f);
            EXPECT_EQ(buffer[kSliceFrames - 1], want + 1e-20f) << "mode " << mode;
        }
    }
}

// A source that yields nothing (a player without data, a shape number without a
// shape) renders silence while the envelope runs; the voice sounds until the
// release ends.
TEST_F(OscillatorTest, SilentSourceSoundsUntilReleaseEnds) {
    for (int32_t waveform : {int32_t{kWaveFixedSample}, int32_t{kWaveBankSample}, int32_t{kWaveGmSample}, 12}) {
        makeOscillator(waveform, kFlagEnabled);
        osc->release = 1.0f;
        voice->noteOnPending = 1;
        voice->noteOffPending = 0;
        fillBuffer(0.0f);
        for (int slice = 0; slice < 4; ++slice) {
            ASSERT_TRUE(render(kSliceFrames));
            voice->noteOnPending = 0;
        }
        // Silence up to the guards (a held shape output still gains 1e-20 per step).
        for (float s : buffer) ASSERT_LT(std::fabs(s), 1e-12f) << "waveform " << waveform;
        voice->noteOffPending = 1;
        int slices = 1;
        while (render(kSliceFrames)) ASSERT_LT(++slices, 100) << "waveform " << waveform;
        EXPECT_NEAR(slices, 6811 / 256 + 1, 1) << "waveform " << waveform;  // about 6811 release steps
    }
}

// Glide 0 gives a coefficient of 0: a legato note keeps the previous note's rate or
// period while its target moves to the new note.
TEST_F(OscillatorTest, LegatoWithoutGlideKeepsThePreviousRate) {
    makeOscillator(2, kFlagEnabled);
    voice->note = 60;
    render(16);
    const float rate60 = osc->subOscillators[0].currentRate;
    voice->note = 72;
    voice->noteOnPending = 0;
    voice->legato = 1;
    render(16);
    EXPECT_EQ(osc->subOscillators[0].currentRate, rate60);
    EXPECT_NEAR(osc->subOscillators[0].rate, 2.0f * rate60, 1e-3f * rate60);  // the target moved

    voice->legato = 0;
    voice->note = 60;
    voice->noteOnPending = 1;
    makeOscillator(kWavePluck, kFlagEnabled);
    render(16);
    const float period60 = osc->pluck.period;
    voice->note = 72;
    voice->noteOnPending = 0;
    voice->legato = 1;
    render(16);
    EXPECT_EQ(osc->pluck.period, period60);
    EXPECT_LT(osc->pluck.targetPeriod, period60);
}

// With the default rate scale a sample plays at its recorded speed at note 60 (one
// unit in the last place below 1); the fixed player does at every note.
TEST_F(OscillatorTest, SampleIncrementAtNote60) {
    voice->note = 60;
    render(1);
    EXPECT_EQ(osc->bankPlayer.targetRate, 0.99999994f);
    EXPECT_EQ(osc->gmPlayer.targetRate, 0.99999994f);
    voice->note = 30;
    render(1);
    EXPECT_EQ(osc->fixedPlayer.targetRate, 0.99999994f);
    EXPECT_LT(osc->bankPlayer.targetRate, 0.5f);
}

// Low notes and strong vibrato ask the string for periods up to 10000 samples, or
// NaN; none may address outside its line.
TEST_F(OscillatorTest, PluckedStringSurvivesExtremePeriods) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float depth : {-50.0f, 50.0f, 1e30f, nan}) {
        voice->note = 0;
        voice->noteOnPending = 1;
        makeOscillator(kWavePluck, kFlagEnabled | kFlagVibrato);
        osc->transpose = -20;
        osc->vibratoDepth = depth;
        osc->vibratoRate = 6000;
        for (int slice = 0; slice < 20; ++slice) {
            fillBuffer(0.0f);
            render(kSliceFrames);
            voice->noteOnPending = 0;
            for (float s : buffer) ASSERT_LE(std::fabs(s), 1.0f) << "depth " << depth;
            ASSERT_LT(osc->pluck.writeIndex, PluckedString::kLineLength);
        }
    }
}

}  // namespace
}  // namespace doziveda
