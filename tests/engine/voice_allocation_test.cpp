// Voice allocation: which voice a note takes, which patch copy it gets, how the
// voice list moves, and mono legato.
#include <gtest/gtest.h>

#include <vector>

#include "engine/synth.h"

namespace doziveda {
namespace {

// Tests how a channel hands out voices for note-on and note-off, working directly on one Synth's
// channel 0 and its voice array, doubly linked voice list and noteVoice map. Each test sets
// polyphony through usePolyphony, which calls resetVoices, and then drives noteOn and noteOff.
// Some tests set flags such as sounding, noteOffPending or monoMode by hand between calls to reach
// the case they check. listOrder reads the list from head to tail as array indices, so tests can
// compare the list against expected orders.
class VoiceAllocation : public ::testing::Test {
protected:
    // Four voices by default, so index and order expectations below use voices 0 to 3.
    void SetUp() override { usePolyphony(4); }

    void usePolyphony(int32_t voices) {
        channel().polyphony = voices;
        // Reset after changing the count: the list-shape test expects exactly polyphony voices in
        // the list.
        synth->resetVoices();
    }

    Channel& channel() { return synth->channels[0]; }
    Voice* voice(int i) { return &channel().voices[i]; }

    // Voice indices from head to tail.
    std::vector<int> listOrder() {
        std::vector<int> order;
        for (Voice* v = channel().voiceHead; v != nullptr; v = v->nextVoice) {
            // Pointer difference against the array start gives the voice's index.
            order.push_back(static_cast<int>(v - channel().voices));
            // Stops after nine entries, so a cycle ends the walk and the size check fails instead
            // of hanging.
            if (order.size() > 8) break;
        }
        return order;
    }

    SynthPtr synth = makeSynth();
};

TEST_F(VoiceAllocation, NewNotesTakeTheTail) {
    const int notes[] = {60, 62, 64, 65};
    // Each note takes the tail, which then moves to head: from 0,1,2,3 the list goes 3,0,1,2 after
    // note 60, and after four notes it is back to 0,1,2,3.
    const int expected[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        channel().noteOn(notes[i], 0.5f);
        EXPECT_EQ(channel().noteVoice[notes[i]], voice(expected[i]));
    }
    EXPECT_EQ(listOrder(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(channel().voiceTail, voice(3));
}

TEST_F(VoiceAllocation, NinthNoteStealsTheFirstNotesVoice) {
    usePolyphony(8);
    for (int n = 0; n < 8; ++n) channel().noteOn(40 + n, 0.5f);
    // After eight notes the first note's voice has drifted to the tail, so the ninth note takes
    // it.
    Voice* first = channel().noteVoice[40];
    channel().noteOn(70, 0.5f);
    EXPECT_EQ(channel().noteVoice[70], first);
    EXPECT_EQ(channel().noteVoice[40], nullptr);
    // The stolen note is no longer mapped, so its note-off must not release the new note.
    channel().noteOff(40);
    EXPECT_EQ(first->noteOffPending, 0);
}

TEST_F(VoiceAllocation, RestrikingASoundingNoteKeepsItsCopy) {
    channel().noteOn(60, 0.5f);
    Voice* v = channel().noteVoice[60];
    v->patch.oscillators[0].cutoff = 0.25f;  // marks the copy
    // Cleared so the restrike shows it set again.
    v->noteOnPending = 0;
    channel().noteOn(62, 0.5f);  // another voice becomes head
    channel().noteOn(60, 0.75f);
    EXPECT_EQ(channel().noteVoice[60], v);
    // A still-sounding voice is reused without reloading its patch copy.
    EXPECT_EQ(v->patch.oscillators[0].cutoff, 0.25f);
    EXPECT_EQ(v->noteOnPending, 1);
    EXPECT_EQ(v->velocity, 0.75f);
    EXPECT_EQ(channel().voiceHead, v);
}

TEST_F(VoiceAllocation, RestrikingASilentNoteTakesItsVoiceWithAFreshCopy) {
    channel().noteOn(60, 0.5f);
    Voice* v = channel().noteVoice[60];
    v->patch.oscillators[0].cutoff = 0.25f;
    // Marks the voice as finished, so the restrike reloads the copy from patches[0].
    v->sounding = 0;
    channel().noteOn(62, 0.5f);
    channel().noteOn(60, 0.5f);
    EXPECT_EQ(channel().noteVoice[60], v);
    EXPECT_EQ(v->patch.oscillators[0].cutoff, channel().patches[0].oscillators[0].cutoff);
}

TEST_F(VoiceAllocation, SoundingTailKeepsItsCopyOnlyForTheSameTemplate) {
    // One voice, so every note lands on voice 0 and the tail is always sounding.
    usePolyphony(1);
    channel().octavePatch[6] = 2;  // notes 72..83 play patch 2
    channel().buildKeymap();
    channel().noteOn(60, 0.5f);
    Voice* v = voice(0);
    v->patch.oscillators[0].cutoff = 0.25f;
    channel().noteOn(61, 0.5f);  // same template, voice still sounding
    EXPECT_EQ(v->patch.oscillators[0].cutoff, 0.25f);
    channel().patches[2].oscillators[0].cutoff = 0.5f;
    channel().noteOn(72, 0.5f);  // another template
    // A note from another template reloads the copy, shown by patch 2's new cutoff.
    EXPECT_EQ(v->patch.oscillators[0].cutoff, 0.5f);
}

TEST_F(VoiceAllocation, PolyphonyZeroIgnoresNotesInBothModes) {
    usePolyphony(0);
    channel().noteOn(60, 0.5f);
    EXPECT_EQ(channel().noteVoice[60], nullptr);
    channel().monoMode = 1;
    channel().noteOn(60, 0.5f);
    EXPECT_EQ(channel().noteVoice[60], nullptr);
}

TEST_F(VoiceAllocation, NoteOffReleasesOnlyAMappedNote) {
    channel().noteOn(60, 0.5f);
    channel().noteOff(61);
    EXPECT_EQ(channel().noteVoice[60]->noteOffPending, 0);
    channel().noteOff(60);
    EXPECT_EQ(channel().noteVoice[60]->noteOffPending, 1);
    // Note-off flags the release but keeps the note-to-voice mapping.
    EXPECT_NE(channel().noteVoice[60], nullptr);  // the mapping stays
}

TEST_F(VoiceAllocation, MonoModeMovesTheSoundingHead) {
    channel().noteOn(60, 0.5f);
    Voice* head = channel().voiceHead;
    channel().monoMode = 1;
    // Set beforehand to show the legato note clears it.
    head->noteOffPending = 1;
    channel().noteOn(64, 0.9f);
    EXPECT_EQ(channel().voiceHead, head);
    EXPECT_EQ(head->note, 64);
    EXPECT_EQ(head->legato, 1);
    EXPECT_EQ(head->noteOffPending, 0);
    // Legato keeps the first note's velocity, not 0.9.
    EXPECT_EQ(head->velocity, 0.5f);
    EXPECT_EQ(channel().noteVoice[60], nullptr);
    EXPECT_EQ(channel().noteVoice[64], head);
    // Note 60 is unmapped after the legato move, so its release is ignored.
    channel().noteOff(60);
    EXPECT_EQ(head->noteOffPending, 0);
    channel().noteOff(64);
    EXPECT_EQ(head->noteOffPending, 1);
}

TEST_F(VoiceAllocation, MonoModeIgnoresNotesWhileTheHeadIsSilent) {
    channel().noteOn(60, 0.5f);
    // With a silent head, mono mode drops new notes.
    channel().voiceHead->sounding = 0;
    channel().monoMode = 1;
    channel().noteOn(64, 0.5f);
    EXPECT_EQ(channel().noteVoice[64], nullptr);
    EXPECT_EQ(channel().voiceHead->note, 60);
}

TEST_F(VoiceAllocation, MonoModeReleasesAnotherVoiceHoldingTheNote) {
    channel().noteOn(60, 0.5f);  // voice 3
    channel().noteOn(62, 0.5f);  // voice 2, head
    Voice* other = channel().noteVoice[60];
    channel().monoMode = 1;
    // Voice 3 still holds note 60, so it is released, cleared and moved to the tail before the
    // head takes the note.
    channel().noteOn(60, 0.5f);
    EXPECT_EQ(other->noteOffPending, 1);
    EXPECT_EQ(other->note, 0);
    EXPECT_EQ(channel().voiceTail, other);
    EXPECT_EQ(channel().voiceHead->note, 60);
    EXPECT_EQ(channel().noteVoice[60], channel().voiceHead);
}

TEST_F(VoiceAllocation, ListStaysWellFormedUnderAnySequence) {
    usePolyphony(5);
    uint32_t state = 1;
    for (int step = 0; step < 2000; ++step) {
        // Linear congruential step from a fixed seed, so the run is repeatable; separate bit
        // fields choose the note, mono mode, on or off, and which voice to silence.
        state = state * 1103515245u + 12345u;
        const int note = 40 + static_cast<int>((state >> 16) % 20);
        channel().monoMode = (state >> 8) % 7 == 0 ? 1 : 0;
        if ((state >> 4) % 3 == 0) {
            channel().noteOff(note);
        } else {
            channel().noteOn(note, 0.5f);
        }
        if ((state >> 12) % 5 == 0) voice(static_cast<int>((state >> 20) % 5))->sounding = 0;
        const std::vector<int> order = listOrder();
        // Each voice must appear exactly once, with head and tail ends properly closed.
        ASSERT_EQ(order.size(), 5u);
        std::vector<bool> seen(5, false);
        for (int i : order) {
            ASSERT_FALSE(seen[i]);
            seen[i] = true;
        }
        ASSERT_EQ(channel().voiceTail, voice(order.back()));
        ASSERT_EQ(channel().voiceHead->prevVoice, nullptr);
        ASSERT_EQ(channel().voiceTail->nextVoice, nullptr);
    }
}

}  // namespace
}  // namespace doziveda
