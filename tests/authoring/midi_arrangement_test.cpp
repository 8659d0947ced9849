// The arrangement of a Standard MIDI File for the synth: parts by MIDI channel and
// program, the drum kit split by note, merges past 16 channels, and a song text
// that compiles to the notes the parts promise.
#include "authoring/midi_arrangement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "song_text_fixture.h"

namespace doziveda {
namespace {

using Bytes = std::vector<uint8_t>;

// A format 0 file at 96 ticks per quarter from (tick, message bytes), ticks not
// decreasing.
Bytes formatZero(const std::vector<std::pair<uint32_t, Bytes>>& messages) {
    Bytes body;
    uint32_t last = 0;
    for (const auto& [tick, bytes] : messages) {
        uint32_t delta = tick - last;
        last = tick;
        Bytes vlq{uint8_t(delta & 0x7F)};
        while (delta >>= 7) vlq.insert(vlq.begin(), uint8_t(0x80 | (delta & 0x7F)));
        body.insert(body.end(), vlq.begin(), vlq.end());
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    body.insert(body.end(), {0, 0xFF, 0x2F, 0});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(body.size());
    file.insert(file.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// count notes of `note` on MIDI channel ch (0-based), one after another from tick.
void addNotes(std::vector<std::pair<uint32_t, Bytes>>& out, uint32_t& tick, int ch, int note, int count) {
    for (int i = 0; i < count; ++i) {
        out.push_back({tick, {uint8_t(0x90 | ch), uint8_t(note), 100}});
        out.push_back({tick + 10, {uint8_t(0x80 | ch), uint8_t(note), 0}});
        tick += 20;
    }
}

using MidiArrangementTest = SongTextTest;

TEST_F(MidiArrangementTest, PartsFollowProgramsAndTheDrumKitSplitsByNote) {
    std::vector<std::pair<uint32_t, Bytes>> m;
    uint32_t tick = 0;
    m.push_back({0, {0xB3, 7, 100}});  // a channel with controllers only: no part
    m.push_back({0, {0xB0, 10, 32}});
    addNotes(m, tick, 0, 60, 3);      // program 0 before any change: piano
    m.push_back({tick, {0xC0, 33}});  // fingered bass from here on
    addNotes(m, tick, 0, 40, 2);
    for (int note : {36, 38, 42, 46, 45, 49, 60, 20, 100}) addNotes(m, tick, 9, note, 1);
    writeFile("song.mid", formatZero(m));
    const MidiArrangement a = arrangeMidiFile(readMidiFile(path("song.mid")), "song.mid", "Test");

    struct Want {
        int midiChannel, program;
        const char* preset;
        uint32_t notes;
        int synthChannel;
    };
    const Want want[] = {
        {0, 0, "piano", 3, 0},   {0, 33, "bass-guitar", 2, 1}, {9, -1, "kick", 2, 2},  // 36 and 20
        {9, -1, "snare", 1, 3},  {9, -1, "hat", 3, 4},                                 // 42, 46 and 100
        {9, -1, "tom", 2, 5},                                                          // 45 and 60
        {9, -1, "cymbal", 1, 6},
    };
    ASSERT_EQ(a.parts.size(), std::size(want));
    for (size_t i = 0; i < a.parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.parts[i].midiChannel, want[i].midiChannel);
        EXPECT_EQ(a.parts[i].program, want[i].program);
        EXPECT_EQ(a.parts[i].preset, want[i].preset);
        EXPECT_EQ(a.parts[i].notes, want[i].notes);
        EXPECT_EQ(a.parts[i].synthChannel, want[i].synthChannel);
        EXPECT_FALSE(a.parts[i].merged);
    }
    EXPECT_EQ(a.channels, 7);
    ASSERT_EQ(a.notices.size(), 1u);
    EXPECT_NE(a.notices[0].find("MIDI channel 1 changes program mid-song"), std::string::npos) << a.notices[0];

    // The text plays each part's notes on its channel, the drums at notes their
    // presets can play, and the first pan.
    const CompiledSong song = compile(a.text);
    const SongImageContents c = readSongImageContents(song.image);
    std::map<int, std::multiset<int>> notes;
    for (int ch = 0; ch < 16; ++ch) {
        for (const auto& e : c.channels[ch].noteOns) notes[ch].insert(e.note);
    }
    EXPECT_EQ(notes[0], (std::multiset<int>{60, 60, 60}));
    EXPECT_EQ(notes[1], (std::multiset<int>{40, 40}));
    EXPECT_EQ(notes[2], (std::multiset<int>{20, 36}));
    EXPECT_EQ(notes[3], (std::multiset<int>{38}));
    EXPECT_EQ(notes[4], (std::multiset<int>{42, 44, 44}));  // the open hat and note 100 as the pedal hat
    EXPECT_EQ(notes[5], (std::multiset<int>{40, 45}));      // hand percussion 20 semitones down
    EXPECT_EQ(notes[6], (std::multiset<int>{49}));
    EXPECT_EQ(song.report.channels, 7u);
    EXPECT_EQ(load(song.image).synth()->channels[0].pan, 0.25f);
}

TEST_F(MidiArrangementTest, MoreThanSixteenPartsMergeTheLeastUsed) {
    // 15 melodic channels (10 to 24 notes) and the five pieces of the drum kit (1 to
    // 5 notes): 20 parts. The four least used drum pieces join the fifth.
    std::vector<std::pair<uint32_t, Bytes>> m;
    uint32_t tick = 0;
    for (int ch = 0; ch < 16; ++ch) {
        if (ch == 9) continue;
        m.push_back({tick, {uint8_t(0xC0 | ch), uint8_t(ch * 8)}});
        addNotes(m, tick, ch, 60, 10 + ch);
    }
    int count = 1;
    for (int note : {36, 38, 42, 45, 49}) addNotes(m, tick, 9, note, count++);
    writeFile("song.mid", formatZero(m));
    const MidiArrangement a = arrangeMidiFile(readMidiFile(path("song.mid")), "song.mid", "Test");

    EXPECT_EQ(a.channels, 16);
    ASSERT_EQ(a.parts.size(), 20u);
    std::set<int> drumChannels;
    int merged = 0;
    for (const ArrangedPart& part : a.parts) {
        if (part.drumPiece >= 0) drumChannels.insert(part.synthChannel);
        merged += part.merged ? 1 : 0;
    }
    EXPECT_EQ(merged, 4);
    EXPECT_EQ(drumChannels.size(), 1u);
    EXPECT_EQ(a.notices.size(), 4u);
    for (const std::string& notice : a.notices)
        EXPECT_NE(notice.find("more parts than the synth's 16 channels"), std::string::npos) << notice;

    // Every note still plays.
    const CompiledSong song = compile(a.text);
    EXPECT_EQ(song.report.notes, 261u + 15u);
}

TEST_F(MidiArrangementTest, AFileNameWithAControlCharacterStillCompiles) {
    // The name goes into a comment and the title; neither may carry the byte as it is.
    std::vector<std::pair<uint32_t, Bytes>> m;
    uint32_t tick = 0;
    addNotes(m, tick, 0, 60, 3);
    const std::string name = "a\x01b.mid";
    writeFile(name, formatZero(m));
    const MidiArrangement a = arrangeMidiFile(readMidiFile(path(name)), name, "a\x01b");
    EXPECT_EQ(compile(a.text).report.notes, 3u);
}

// The song takes the file's own name as its title, and its bars from the file's
// first tempo and time signature (a beat of the signature's note value); later
// changes are noted. The bars change nothing that sounds: the text compiles to
// the image it gives without them.
TEST_F(MidiArrangementTest, TheFileGivesTheSongItsTitleAndBars) {
    using Events = std::vector<std::pair<uint32_t, Bytes>>;
    const auto tempo = [](uint32_t microseconds) -> Bytes {
        return {0xFF, 0x51, 3, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)};
    };
    const auto signature = [](uint8_t numerator, uint8_t power) -> Bytes {
        return {0xFF, 0x58, 4, numerator, power, 24, 8};
    };
    const auto trackName = [](const std::string& name) {
        Bytes meta = {0xFF, 0x03, uint8_t(name.size())};
        meta.insert(meta.end(), name.begin(), name.end());
        return meta;
    };
    const struct Case {
        const char* what;
        Events meta;
        const char* title;
        double bpm;
        int beatsPerBar;
        std::vector<std::string> notices;  // parts of the notices about the metre
        bool timecode = false;
    } cases[] = {
        {"nothing given: 120 quarter notes a minute in 4/4", {}, "fallback", 120.0, 4, {}},
        {"a name, a tempo and 6/8",
         {{0, trackName("  Night Ferry ")}, {0, tempo(600000)}, {0, signature(6, 3)}},
         "Night Ferry",
         200.0,
         6,
         {}},
        {"the last of several at the start holds",
         {{0, signature(2, 2)}, {0, tempo(400000)}, {0, signature(7, 3)}, {0, tempo(468750)}},
         "fallback",
         256.0,
         7,
         {}},
        {"a name that is not UTF-8", {{0, trackName("Caf\xe9")}}, "fallback", 120.0, 4, {}},
        {"later changes",
         {{0, tempo(500000)}, {0, signature(4, 2)}, {960, tempo(500000)}, {1920, tempo(400000)},
          {2880, tempo(500000)}, {1920, signature(3, 2)}},
         "fallback",
         120.0,
         4,
         {"the tempo changes at 10.0 s (to 150 quarter notes a minute; 2 changes in all): bars (bar:N) keep the "
          "first tempo, 120",
          "the time signature changes at 10.0 s (to 3/4): bars (bar:N) keep the first, 4/4"}},
        {"a beat too fast to count", {{0, tempo(50000)}}, "fallback", 0.0, 4, {"give no bars"}},
        {"timecode", {}, "fallback", 0.0, 4, {"timecode frames"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Events m = c.meta;
        uint32_t tick = 0;
        addNotes(m, tick, 0, 60, 2);
        std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Bytes bytes = formatZero(m);
        if (c.timecode) {
            bytes[12] = 0xE7;  // -25: 25 frames a second
            bytes[13] = 40;    // ticks a frame
        }
        writeFile("song.mid", bytes);
        const MidiArrangement a = arrangeMidiFile(readMidiFile(path("song.mid")), "song.mid", "fallback");
        EXPECT_NE(a.text.find("\ntitle = \"" + std::string(c.title) + "\"\n"), std::string::npos) << a.text;
        EXPECT_EQ(a.bpm, c.bpm);
        EXPECT_EQ(a.beatsPerBar, c.beatsPerBar);
        ASSERT_EQ(a.notices.size(), c.notices.size());
        for (size_t i = 0; i < c.notices.size(); ++i) {
            EXPECT_NE(a.notices[i].find(c.notices[i]), std::string::npos) << a.notices[i];
        }

        const CompiledSong song = compile(a.text);
        EXPECT_EQ(song.report.bpm, c.bpm);
        EXPECT_EQ(song.report.beatsPerBar, c.beatsPerBar);
        std::string withoutBars;
        std::istringstream lines(a.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("bpm", 0) != 0 && line.rfind("beats_per_bar", 0) != 0 &&
                line.rfind("ticks_per_second", 0) != 0) {
                withoutBars += line + "\n";
            }
        }
        EXPECT_EQ(compile(withoutBars).image, song.image);
    }
}

TEST(MidiArrangement, EveryDrumNoteHasOnePieceAndEveryFamilyAPreset) {
    int pieces[128] = {};
    for (const DrumPiece& piece : drumPieces()) {
        for (const DrumNotes& group : piece.groups) {
            for (const auto& [low, high] : group.notes) {
                for (int n = low; n <= high; ++n) ++pieces[n];
            }
        }
    }
    for (int n = 0; n < 128; ++n) EXPECT_EQ(pieces[n], 1) << "note " << n;
    for (const ProgramFamily& family : kProgramFamilies) {
        EXPECT_TRUE(std::filesystem::exists(std::string(DOZIVEDA_SOURCE_DIR "/presets/") + family.preset + ".toml"))
            << family.name;
    }
    for (const DrumPiece& piece : drumPieces()) {
        EXPECT_TRUE(std::filesystem::exists(std::string(DOZIVEDA_SOURCE_DIR "/presets/") + piece.name + ".toml"));
    }
}

TEST(MidiArrangement, AFileWithoutNotesIsAnError) {
    const Bytes controllersOnly = formatZero({{0, {0xB0, 7, 100}}, {10, {0xC0, 5}}});
    EXPECT_THROW(arrangeMidiFile(readMidiFile(controllersOnly), "x.mid", "x"), MidiFileError);
}

}  // namespace
}  // namespace doziveda
