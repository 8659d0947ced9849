// The synthesiser's object tree after construction: defaults, keymaps, voice lists,
// the registration that the song's parameter image is laid out by, and resetVoices.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/synth.h"
#include "song/param_image.h"

namespace doziveda {
namespace {

class ObjectTree : public ::testing::Test {
protected:
    // Each test gets a freshly constructed synthesiser with no further setup, so these checks read
    // construction defaults.
    SynthPtr synth = makeSynth();
};

TEST_F(ObjectTree, ConstructionDefaults) {
    EXPECT_EQ(synth->masterGain, 3.2f);
    EXPECT_EQ(synth->levelFollower, 0.0f);
    for (const MasterEq* eq : {&synth->masterEqLeft, &synth->masterEqRight}) {
        EXPECT_EQ(eq->lowGain, 1.2f);
        EXPECT_EQ(eq->midGain, 0.9f);
        EXPECT_EQ(eq->highGain, 1.3f);
    }
    // Every bus starts with both gates open and unit gain. It walks exactly five children, and
    // none of them is a right-hand twin, so only the left members can be reached through child().
    for (const Bus& bus : synth->buses) {
        EXPECT_EQ(bus.filterGate, 1);
        EXPECT_EQ(bus.reverbGate, 1);
        EXPECT_EQ(bus.gain, 1.0f);
        EXPECT_EQ(bus.classTag, 0u);
        EXPECT_EQ(bus.childCount, 5u);
        for (uint32_t i = 0; i < bus.childCount; ++i) {
            // The const_cast is needed because child() is only callable on a non-const Bus.
            const ParamObject* child = &const_cast<Bus&>(bus).child(i);
            EXPECT_NE(child, &bus.filterRight);
            EXPECT_NE(child, &bus.reverbRight);
            EXPECT_NE(child, &bus.delayRight);
            EXPECT_NE(child, &bus.distortionRight);
        }
    }
    for (Channel& channel : synth->channels) {
        EXPECT_EQ(channel.classTag, 0u);
        EXPECT_EQ(channel.voiceHead, nullptr);
        EXPECT_EQ(channel.voiceTail, nullptr);
        for (Patch* entry : channel.keymap) EXPECT_EQ(entry, &channel.patches[0]);
        EXPECT_EQ(channel.vocoder.outputLevel, 0.4f);
        EXPECT_EQ(channel.vocoder.envelopeRate, 0.1f);
    }
}

TEST_F(ObjectTree, AVoiceThatNeverPlayedIsAllZero) {
    const Voice& voice = synth->channels[3].voices[5];
    const auto* bytes = reinterpret_cast<const unsigned char*>(&voice);
    // Every byte of the voice is checked, padding included, so an untouched voice is zero
    // throughout and not merely in its named fields.
    for (size_t i = 0; i < sizeof(Voice); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(ObjectTree, KeymapFollowsOctavePatches) {
    Channel& channel = synth->channels[0];
    // Octave o covers notes 12·o to 12·o+11. Octave 11 would begin at 132, past note 127, so its
    // entry has no effect, and octaves left at 0 map to patch 0.
    channel.octavePatch[0] = 3;
    channel.octavePatch[1] = 1;
    channel.octavePatch[11] = 7;  // octave 11 holds no note
    channel.buildKeymap();
    for (int n = 0; n < 128; ++n) {
        const int expected = n < 12 ? 3 : n < 24 ? 1 : 0;
        EXPECT_EQ(channel.keymap[n], &channel.patches[expected]) << "note " << n;
    }
}

TEST_F(ObjectTree, VoiceListIsBuiltInVoiceOrder) {
    Channel& channel = synth->channels[0];
    channel.polyphony = 3;
    // buildVoiceList links only the first polyphony voices, in index order, into a doubly linked
    // list. voices[3] and every voice after it keep null links.
    channel.buildVoiceList();
    EXPECT_EQ(channel.voiceHead, &channel.voices[0]);
    EXPECT_EQ(channel.voiceTail, &channel.voices[2]);
    EXPECT_EQ(channel.voices[0].prevVoice, nullptr);
    EXPECT_EQ(channel.voices[0].nextVoice, &channel.voices[1]);
    EXPECT_EQ(channel.voices[1].nextVoice, &channel.voices[2]);
    EXPECT_EQ(channel.voices[2].nextVoice, nullptr);
    EXPECT_EQ(channel.voices[2].prevVoice, &channel.voices[1]);
    EXPECT_EQ(channel.voices[3].nextVoice, nullptr);
    EXPECT_EQ(channel.voices[3].prevVoice, nullptr);
}

TEST_F(ObjectTree, ResetVoicesClearsNoteStateButNotNoteOffPending) {
    Channel& channel = synth->channels[2];
    channel.polyphony = 2;
    for (Voice& voice : channel.voices) {
        voice.note = 60;
        voice.velocity = 0.5f;
        voice.noteOnPending = voice.noteOffPending = voice.sounding = voice.legato = 1;
    }
    channel.noteVoice[60] = &channel.voices[0];
    // The reset clears note, velocity, the note-on flag, sounding, legato and the noteVoice entry.
    // noteOffPending keeps its value, 1 here. The voice list is also rebuilt from polyphony 2.
    synth->resetVoices();
    for (const Voice& voice : channel.voices) {
        EXPECT_EQ(voice.note, 0);
        EXPECT_EQ(voice.velocity, 0.0f);
        EXPECT_EQ(voice.noteOnPending, 0);
        EXPECT_EQ(voice.sounding, 0);
        EXPECT_EQ(voice.legato, 0);
        EXPECT_EQ(voice.noteOffPending, 1);
    }
    EXPECT_EQ(channel.noteVoice[60], nullptr);
    EXPECT_EQ(channel.voiceHead, &channel.voices[0]);
    EXPECT_EQ(channel.voiceTail, &channel.voices[1]);
}

// The parameter image is laid out by the registration walk: 41 int and 30 float
// buckets, the first of each holding the 16 channels' and then the 4 buses' values.
TEST_F(ObjectTree, RegistrationWalkGivesTheBucketLayout) {
    ParamImage image;
    // Registration walks the object tree. Int bucket 0 receives the 16 channels' enabled flags and
    // then each bus's sendMask, 20 in all; float bucket 0 runs from channel 0's pan to bus 3's
    // level.
    image.registerSynth(*synth);
    ASSERT_EQ(image.intBuckets.buckets.size(), 41u);
    ASSERT_EQ(image.floatBuckets.buckets.size(), 30u);
    const auto& ints = image.intBuckets.buckets[0];
    EXPECT_EQ(ints.tag, 0u);
    EXPECT_EQ(ints.index, 0u);
    ASSERT_EQ(ints.params.size(), 20u);
    EXPECT_EQ(ints.params[0], &synth->channels[0].enabled);
    EXPECT_EQ(ints.params[15], &synth->channels[15].enabled);
    EXPECT_EQ(ints.params[16], &synth->buses[0].sendMask);
    const auto& floats = image.floatBuckets.buckets[0];
    ASSERT_EQ(floats.params.size(), 20u);
    EXPECT_EQ(floats.params[0], &synth->channels[0].pan);
    EXPECT_EQ(floats.params[19], &synth->buses[3].level);
    // Oscillators: 16 channels x 8 patches x 2 per bucket, in walk order.
    const auto* cutoff = image.floatBuckets.findBucket(kTagOscillator, 4);
    ASSERT_NE(cutoff, nullptr);
    ASSERT_EQ(cutoff->params.size(), 256u);
    EXPECT_EQ(cutoff->params[0], &synth->channels[0].patches[0].oscillators[0].cutoff);
    EXPECT_EQ(cutoff->params[1], &synth->channels[0].patches[0].oscillators[1].cutoff);
    EXPECT_EQ(cutoff->params[2], &synth->channels[0].patches[1].oscillators[0].cutoff);
    // Bus effects share the channels' buckets: 16 channel filters, then 4 bus filters.
    const auto* filterMode = image.intBuckets.findBucket(kTagBiquadFilter, 1);
    ASSERT_NE(filterMode, nullptr);
    ASSERT_EQ(filterMode->params.size(), 20u);
    // Bus filters are registered after all 16 channel filters, so index 16 is bus 0's left filter;
    // the right twins are not registered.
    EXPECT_EQ(filterMode->params[16], &synth->buses[0].filterLeft.mode);
}

TEST_F(ObjectTree, ListCountsPerClass) {
    // Each case gives the float, int and child counts a class registers, and its class tag;
    // Channel and Bus both carry tag 0.
    struct Case {
        const ParamObject* object;
        uint32_t floats, ints, children, tag;
    };
    Channel& c = synth->channels[0];
    Bus& b = synth->buses[0];
    const Case cases[] = {
        {&c, 3, 14, 14, 0},
        {&b, 1, 2, 5, 0},
        {&c.chorus, 3, 1, 0, kTagChorus},
        {&c.delay, 3, 1, 0, kTagDelay},
        {&c.biquadFilter, 2, 2, 0, kTagBiquadFilter},
        {&c.patches[0], 0, 2, 2, kTagPatch},
        {&c.patches[0].oscillators[0], 11, 13, 3, kTagOscillator},
        {&c.reverb, 4, 1, 0, kTagReverb},
        {&c.patches[0].oscillators[0].bankPlayer, 1, 4, 0, kTagSamplePlayer},
        {&c.vocoder, 2, 1, 0, kTagVocoder},
        {&c.distortion, 1, 2, 0, kTagDistortion},
    };
    for (const Case& k : cases) {
        // Failures print the tag in hex to identify which class's counts differ.
        EXPECT_EQ(k.object->floatCount, k.floats) << std::hex << k.tag;
        EXPECT_EQ(k.object->intCount, k.ints) << std::hex << k.tag;
        EXPECT_EQ(k.object->childCount, k.children) << std::hex << k.tag;
        EXPECT_EQ(k.object->classTag, k.tag);
    }
}

}  // namespace
}  // namespace doziveda
