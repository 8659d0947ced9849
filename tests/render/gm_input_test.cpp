// A keyboard's messages to engine events: the General MIDI meanings the engine has a
// counterpart for, the pedal holding note-offs, all-notes-off and the panic, engine
// mode, the channel choice, and one report per kind of drop.
#include "render/gm_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doziveda {
namespace {

struct Msg {
    uint8_t status, data1, data2;
    bool operator==(const Msg& o) const { return status == o.status && data1 == o.data1 && data2 == o.data2; }
};

// Messages are compared as text, with the status in hex, so a failed expectation prints both
// sequences readably.
std::string show(const std::vector<Msg>& list) {
    std::string text;
    char item[24];
    for (const Msg& m : list) {
        std::snprintf(item, sizeof item, "%02X %d %d; ", m.status, m.data1, m.data2);
        text += item;
    }
    return text;
}

// The sink is a plain function plus a context pointer. The lambda captures nothing, so it converts
// to a function pointer, and the context is this Collect, whose vector receives each emitted
// message.
struct Collect {
    std::vector<Msg> out;
    GmInput::Sink sink() {
        return {[](void* self, uint8_t s, uint8_t d1, uint8_t d2) { static_cast<Collect*>(self)->out.push_back({s, d1, d2}); },
                this};
    }
};

TEST(GmInput, GeneralMidiMessagesBecomeTheEngineEvents) {
    // In General MIDI mode the pedal itself is never sent on. Held note-offs come out when it goes
    // up, when the same key is struck again, on all-notes-off for that channel only, or on reset
    // ahead of the resent level.
    struct Case {
        const char* what;
        bool engineControllers;
        int channel;
        std::vector<Msg> in;
        std::vector<Msg> want;
    };
    // The level cases fit volume times expression over 127, truncated, with volume starting at 100
    // and expression at 127. After expression 64, volume 100 gives 100 × 64 / 127 = 50, and a
    // reset restores expression, so the level reads 100 again.
    const Case cases[] = {
        {"notes keep their channel", false, -1, {{0x93, 60, 100}, {0x83, 60, 40}}, {{0x93, 60, 100}, {0x83, 60, 0}}},
        {"velocity 0 is a note-off", false, -1, {{0x90, 60, 100}, {0x90, 60, 0}}, {{0x90, 60, 100}, {0x80, 60, 0}}},
        {"--channel sends everything to one channel", false, 5, {{0x92, 64, 90}, {0xB9, 7, 127}},
         {{0x95, 64, 90}, {0xB5, 13, 127}}},
        {"volume and expression: the level controller", false, -1, {{0xB0, 7, 127}, {0xB0, 11, 64}, {0xB0, 7, 100}},
         {{0xB0, 13, 127}, {0xB0, 13, 64}, {0xB0, 13, 50}}},
        {"the pedal holds note-offs until it is up", false, -1,
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 64, 0}, {0x80, 62, 0}},
         {{0x90, 60, 100}, {0x90, 62, 100}, {0x80, 60, 0}, {0x80, 62, 0}}},
        {"a sustained note struck again ends first", false, -1,
         {{0xB1, 64, 100}, {0x91, 60, 100}, {0x81, 60, 0}, {0x91, 60, 80}},
         {{0x91, 60, 100}, {0x81, 60, 0}, {0x91, 60, 80}}},
        {"all notes off ends held and sustained notes of its channel", false, -1,
         {{0x90, 50, 1}, {0x91, 51, 1}, {0xB0, 64, 127}, {0x90, 52, 1}, {0x80, 52, 0}, {0xB0, 123, 0}, {0xB0, 64, 0}},
         {{0x90, 50, 1}, {0x91, 51, 1}, {0x90, 52, 1}, {0x80, 50, 0}, {0x80, 52, 0}}},
        {"reset all controllers: expression back, pedal up", false, -1,
         {{0xB0, 11, 0}, {0xB0, 64, 127}, {0x90, 40, 9}, {0x80, 40, 0}, {0xB0, 121, 0}},
         {{0xB0, 13, 0}, {0x90, 40, 9}, {0x80, 40, 0}, {0xB0, 13, 100}}},
        {"dropped: modulation, pan, others, program, bend, pressure, system", false, -1,
         {{0xB0, 1, 64}, {0xB0, 10, 0}, {0xB0, 74, 3}, {0xC0, 5, 0}, {0xE0, 0, 64}, {0xD0, 9, 0}, {0xA0, 60, 9},
          {0xF8, 0, 0}, {0xFE, 0, 0}},
         {}},
        {"engine mode: 0..33 unchanged, the pedal is just dropped", true, -1,
         {{0xB2, 1, 64}, {0xB2, 33, 127}, {0xB2, 64, 127}, {0x92, 60, 1}, {0x82, 60, 0}, {0xB2, 7, 5}},
         {{0xB2, 1, 64}, {0xB2, 33, 127}, {0x92, 60, 1}, {0x82, 60, 0}, {0xB2, 7, 5}}},
    };
    for (const Case& c : cases) {
        // A channel of -1 keeps each message's own channel; any other value replaces the low
        // nibble of the status, so 0x92 becomes 0x95.
        GmInput input(c.engineControllers, c.channel);
        Collect got;
        for (const Msg& m : c.in) input.translate(m.status, m.data1, m.data2, got.sink());
        EXPECT_EQ(show(got.out), show(c.want)) << c.what;
    }
}

// Channel 3's pedal holds note 62's note-off, while note 63 on channel 0 has already ended. The
// panic then emits one note-off per sounding note, ordered by channel as the expected list shows,
// and a second panic finds nothing left.
TEST(GmInput, PanicEndsEverySoundingNoteOnce) {
    GmInput input;
    Collect got;
    input.translate(0x90, 60, 100, got.sink());
    input.translate(0x9F, 61, 100, got.sink());
    input.translate(0xB3, 64, 127, got.sink());
    input.translate(0x93, 62, 100, got.sink());
    input.translate(0x83, 62, 0, got.sink());  // sustained
    input.translate(0x90, 63, 100, got.sink());
    input.translate(0x80, 63, 0, got.sink());  // ended already
    got.out.clear();
    input.allNotesOff(got.sink());
    EXPECT_EQ(show(got.out), show({{0x80, 60, 0}, {0x83, 62, 0}, {0x8F, 61, 0}}));
    got.out.clear();
    input.allNotesOff(got.sink());
    EXPECT_TRUE(got.out.empty());
}

// newDrops returns a bit for each kind dropped since the last call but never reported before. So
// two pitch bends set one bit, and a later pitch bend on another channel sets none.
TEST(GmInput, EachKindOfDropIsReportedOnce) {
    GmInput input;
    Collect got;
    EXPECT_EQ(input.newDrops(), 0u);
    input.translate(0xE0, 0, 64, got.sink());
    input.translate(0xE0, 0, 65, got.sink());
    input.translate(0xB0, 1, 3, got.sink());
    EXPECT_EQ(input.newDrops(),
              static_cast<uint32_t>(GmInput::Drop::pitchBend) | static_cast<uint32_t>(GmInput::Drop::modulationWheel));
    input.translate(0xE1, 0, 0, got.sink());
    EXPECT_EQ(input.newDrops(), 0u);
    input.translate(0xC0, 3, 0, got.sink());
    EXPECT_EQ(input.newDrops(), static_cast<uint32_t>(GmInput::Drop::programChange));
    EXPECT_NE(std::string(GmInput::dropText(GmInput::Drop::pitchBend)).find("pitch bend"), std::string::npos);
}

}  // namespace
}  // namespace doziveda
