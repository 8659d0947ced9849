/*
 * Keeps one instrument channel: patch templates, voices linked from most to least recently
 * started, a note-to-template keymap and controller state. It turns note and controller events
 * into voice changes and each slice into audio: voices, then vocoder or plain sum, chorus,
 * distortion, biquad filter, delay and reverb, panned into the master buffers or the sends. init()
 * must run first. buildKeymap() and buildVoiceList() derive their tables from octavePatch and
 * polyphony, so they need rerunning after those change.
 */
#include "engine/channel.h"

#include <cstring>

#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

namespace {

// (side)^0.7 in double, used as a float.
inline float panLaw(float side) { return power(side, static_cast<double>(0.7f)); }

}  // namespace

// The order of the add calls fixes each parameter's list position, which identifies it in the
// song's parameter image, so reordering them changes the format. On zero-filled storage every note
// maps to patches[0] here and the voice list starts empty.
void Channel::init() {
    beginParams();
    vocoder.init();
    biquadFilter.init();
    delay.init();
    chorus.init();
    distortion.init();
    reverb.init();
    for (Patch& patch : patches) patch.init();
    for (Patch& patch : patches) addChild(patch);
    addChild(vocoder);
    addChild(biquadFilter);
    addChild(delay);
    addChild(chorus);
    addChild(distortion);
    addChild(reverb);
    addFloatParam(pan);
    addFloatParam(volume);
    addFloatParam(level);
    addIntParam(enabled);
    addIntParam(polyphony);
    for (int32_t& entry : octavePatch) addIntParam(entry);
    buildKeymap();
    buildVoiceList();
}

void Channel::buildKeymap() {
    // n / 12 spans 0..10 for notes 0..127, so octavePatch[11] is never read here. Note 60 takes
    // patches[octavePatch[5]].
    for (int n = 0; n < 128; ++n) keymap[n] = &patches[octavePatch[n / 12]];
}

// Links voices[0] as head through voices[polyphony - 1] as tail, in array order; voices past
// polyphony stay off the list.
void Channel::buildVoiceList() {
    if (polyphony == 0) {
        voiceHead = voiceTail = nullptr;
        return;
    }
    voiceHead = &voices[0];
    voiceTail = &voices[polyphony - 1];
    for (int i = 0; i < polyphony; ++i) {
        voices[i].nextVoice = i + 1 < polyphony ? &voices[i + 1] : nullptr;
        voices[i].prevVoice = i > 0 ? &voices[i - 1] : nullptr;
    }
}

void Channel::noteOn(int32_t n, float velocity) {
    // In polyphonic mode, a note that already holds a voice restarts it. Otherwise the tail, the
    // least recently started voice, is taken, and its old note loses its mapping.
    if (monoMode == 0) {
        Voice* v = noteVoice[n];
        if (v == nullptr) {
            v = voiceTail;
            if (v == nullptr) return;  // polyphony 0
            noteVoice[v->note] = nullptr;
        }
        const Patch* source = keymap[n];
        // If the taken voice still sounds and its old note maps to the same template, the voice
        // keeps its own patch copy (startNote skips the copy), so controller changes made to that
        // copy carry over.
        if (v->sounding != 0 && keymap[v->note] == source) source = &v->patch;
        v->startNote(n, velocity, *source);
        noteVoice[n] = v;
        if (v != voiceHead) moveToHead(v);
        return;
    }
    // In mono mode the note only retunes the head voice, and only while that voice sounds;
    // otherwise the note on is ignored.
    Voice* h = voiceHead;
    if (h == nullptr || h->sounding == 0) return;
    Voice* v = noteVoice[n];
    // Another voice still holding this note is released and sent to the tail so that it is taken
    // first. This is skipped when the list has one voice. Its mapping is overwritten below.
    if (v != nullptr && v != h && h != voiceTail) {
        v->releaseNote();
        moveToTail(v);
        v->note = 0;
    }
    noteVoice[h->note] = nullptr;
    // Sets the note and legato without copying the patch or restarting the oscillators.
    h->retrigger(n);
    noteVoice[n] = h;
}

void Channel::noteOff(int32_t n) {
    // The mapping stays in place, so a later note on of the same note reuses this voice.
    if (noteVoice[n] != nullptr) noteVoice[n]->releaseNote();
}

// Expects a listed voice other than the head, as noteOn checks; if v was the tail, its predecessor
// becomes the tail.
void Channel::moveToHead(Voice* v) {
    if (v->nextVoice != nullptr) v->nextVoice->prevVoice = v->prevVoice;
    if (v->prevVoice != nullptr) v->prevVoice->nextVoice = v->nextVoice;
    if (v == voiceTail) voiceTail = v->prevVoice;
    voiceHead->prevVoice = v;
    v->prevVoice = nullptr;
    v->nextVoice = voiceHead;
    voiceHead = v;
}

void Channel::moveToTail(Voice* v) {
    // Past this point v needs both neighbours, which holds because noteOn passes only a voice
    // other than the head.
    if (v == voiceTail) return;
    v->prevVoice->nextVoice = v->nextVoice;
    v->nextVoice->prevVoice = v->prevVoice;
    voiceTail->nextVoice = v;
    v->nextVoice = nullptr;
    v->prevVoice = voiceTail;
    voiceTail = v;
}

void Channel::setController(int32_t number, int32_t value) {
    // Stored before the switch because applyPatchController reads the value back from
    // controllerValues. Mono mode uses the raw value: 64 gives mono, 63 gives poly.
    const float x = scaleController(value);
    controllerValues[number] = x;
    switch (number) {
        case 1: monoMode = value >= 64 ? 1 : 0; break;
        case 10: biquadFilter.cutoff = x; break;
        case 11: biquadFilter.resonance = x; break;
        case 13: level = x; break;
        default:
            // These numbers reach only the head voice's copy and patches[0]. Other templates and
            // voices keep their values.
            if (voiceHead != nullptr) applyPatchController(voiceHead->patch, number);
            applyPatchController(patches[0], number);
            break;
    }
}

void Channel::applyPatchController(Patch& patch, int32_t number) {
    const float x = controllerValues[number];
    Oscillator& first = patch.oscillators[0];
    Oscillator& second = patch.oscillators[1];
    switch (number) {
        case 2: first.cutoff = x; break;
        case 3: first.resonance = x; break;
        case 4: first.pulseWidth = x; break;
        case 5: first.level = x; break;
        case 6: second.cutoff = x; break;
        case 7: second.resonance = x; break;
        case 8: second.pulseWidth = x; break;
        case 9: second.level = x; break;
        case 12:
            first.glide = x;
            second.glide = x;
            break;
        default: break;
    }
}

// With pan 0.5, both sides get 0.5^0.7, about 0.616, times volume, level and 0.5.
float Channel::leftGain() const { return panLaw(1.0f - pan) * volume * level * 0.5f; }

float Channel::rightGain() const { return panLaw(pan) * volume * level * 0.5f; }

void Channel::render(RenderBlock& block, uint32_t routed, uint32_t muted) {
    if (enabled == 0) return;
    float chain[kSliceFrames];
    if (renderFront(chain, block)) biquadFilter.process(chain, chain, block);
    renderBack(chain, block, routed, muted);
}

bool Channel::renderFront(float* chain, RenderBlock& block) {
    // Zeroed because the oscillators add into the two halves, the first for oscillator 0 and the
    // second for oscillator 1.
    float oscillatorBuffers[2 * kSliceFrames] = {};
    const bool sounded = block.path == RenderPath::kFast ? renderVoicesFast(oscillatorBuffers, block)
                                                         : renderVoices(oscillatorBuffers, block);
    const int32_t anySounded = sounded ? 1 : 0;
    const uint32_t n = block.frames;
    // Processing is skipped only when this slice and the last were both silent. The slice after
    // the last sound therefore still runs chorus, distortion and filter, while delay and reverb in
    // renderBack run either way.
    const bool silent = soundedLastSlice == 0 && anySounded == 0;
    soundedLastSlice = anySounded;
    if (silent) {
        std::memset(chain, 0, n * sizeof(float));
        return false;
    }
    float* osc0 = oscillatorBuffers;
    float* osc1 = oscillatorBuffers + kSliceFrames;
    if (vocoder.enabled != 0) {
        // With the vocoder on, the distortion runs on oscillator 0's buffer before the vocoder and
        // is skipped after the chorus, so it runs once per slice either way.
        distortion.process(osc0, n);
        if (block.path == RenderPath::kFast) {
            vocoder.processFast(chain, osc0, osc1, n);
        } else {
            vocoder.process(chain, osc0, osc1, n);
        }
    } else {
        uint32_t i = 0;
        if (block.path == RenderPath::kFast) {
            // Four frames per step; the scalar loop takes the rest (every frame on the reference
            // path) with the same addition, so the bits match. For 255 frames, 252 go here and 3
            // below.
            for (; i + simd::kLanes <= n; i += simd::kLanes) {
                simd::store(chain + i, simd::load(osc1 + i) + simd::load(osc0 + i));
            }
        }
        for (; i < n; ++i) chain[i] = osc1[i] + osc0[i];
    }
    chorus.process(chain, chain, n, *block.random);
    if (vocoder.enabled == 0) distortion.process(chain, n);
    return true;
}

void Channel::renderBack(float* chain, const RenderBlock& block, uint32_t routed, uint32_t muted) {
    const uint32_t n = block.frames;
    if (block.path == RenderPath::kFast) {
        delay.processFast(chain, chain, n);
        reverb.processFast(chain, chain, n);
    } else {
        delay.process(chain, chain, n);
        reverb.process(chain, chain, n);
    }
    float* targetLeft = block.left;
    float* targetRight = block.right;
    // A routed channel writes into its own sends, cleared each slice, instead of adding into the
    // master buffers.
    if (routed != 0) {
        std::memset(sendLeft, 0, sizeof sendLeft);
        std::memset(sendRight, 0, sizeof sendRight);
        targetLeft = sendLeft;
        targetRight = sendRight;
    }
    if (muted != 0) {
        // The stereo sends were cleared above when routed; the mono send feeds bus
        // vocoders as carrier or modulator.
        std::memset(sendMono, 0, sizeof sendMono);
        return;
    }
    const float gL = leftGain();
    const float gR = rightGain();
    // The mono send has neither pan nor the 0.5 factor and is not clipped; it is overwritten,
    // while the stereo targets are added to. With x = 0.8 and gL = 1.5, the left side adds 1.0
    // after the clip.
    const float sendGain = level * volume;
    uint32_t i = 0;
    if (block.path == RenderPath::kFast) {
        // The loop below four frames at a time, each lane the same operations.
        using namespace simd;
        for (; i + kLanes <= n; i += kLanes) {
            const Floats x = load(chain + i);
            const Floats l = simd::clipUnit(x * splat(gL));
            const Floats r = simd::clipUnit(x * splat(gR));
            store(sendMono + i, x * splat(sendGain));
            store(targetLeft + i, load(targetLeft + i) + l);
            store(targetRight + i, load(targetRight + i) + r);
        }
    }
    for (; i < n; ++i) {
        const float x = chain[i];
        const float l = clipUnit(x * gL);
        const float r = clipUnit(x * gR);
        sendMono[i] = x * sendGain;
        targetLeft[i] += l;
        targetRight[i] += r;
    }
}

bool Channel::renderVoices(float* oscillatorBuffers, RenderBlock& block) {
    bool anySounded = false;
    // Voices run in array order, not list order. noteOnPending is cleared after each render, so
    // oscillators see a note on for one slice only.
    for (int i = 0; i < polyphony; ++i) {
        Voice& voice = voices[i];
        if (voice.sounding == 0) continue;
        block.voice = voice.playing();
        const bool result = voice.patch.renderOscillators(oscillatorBuffers, block, true);
        voice.sounding = result ? 1 : 0;
        voice.noteOnPending = 0;
        if (result) anySounded = true;
    }
    return anySounded;
}

// The same as renderVoices: every oscillator's source in voice and oscillator order
// (the generator's draws keep their order), then all their filters side by side and
// the sums in that order.
bool Channel::renderVoicesFast(float* oscillatorBuffers, RenderBlock& block) {
    // Each enabled oscillator of each sounding voice gets one slot, at most 2 x 8. A voice's
    // running entry is read after the flush as whether it still sounds.
    alignas(16) float sources[2 * kVoices][kSliceFrames];
    alignas(16) float amplitudes[2 * kVoices][kSliceFrames];
    SourceSlot slots[2 * kVoices];
    bool running[kVoices] = {};
    int count = 0;
    SourceBatch batch(*block.random, block.frames);
    for (int i = 0; i < polyphony; ++i) {
        Voice& voice = voices[i];
        if (voice.sounding == 0) continue;
        block.voice = voice.playing();
        for (int o = 0; o < 2; ++o) {
            Oscillator& oscillator = voice.patch.oscillators[o];
            if ((oscillator.flags & kFlagEnabled) == 0) continue;  // render() adds nothing
            batch.render(oscillator, block, sources[count], amplitudes[count], running[i]);
            slots[count] = {&oscillator, sources[count], amplitudes[count], oscillatorBuffers + o * kSliceFrames};
            ++count;
        }
        voice.noteOnPending = 0;
    }
    batch.flush();
    bool anySounded = false;
    for (int i = 0; i < polyphony; ++i) {
        Voice& voice = voices[i];
        if (voice.sounding == 0) continue;
        // A voice with no enabled oscillator leaves running false and stops sounding here.
        voice.sounding = running[i] ? 1 : 0;
        if (running[i]) anySounded = true;
    }
    finishSources(slots, count, block.frames);
    return anySounded;
}

}  // namespace doziveda
