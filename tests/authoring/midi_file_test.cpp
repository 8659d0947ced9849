// MIDI file reading (chunks, delta times, running status, meta and SysEx events,
// malformed files), the tempo map, and the import into song events with routing.
// The files are built here byte by byte.
#include "authoring/midi_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace doziveda {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts end to end in the order given; every builder below reduces to this, so a file is
// laid out byte for byte exactly as the nested calls read.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A variable-length quantity: 7 bits a byte, most significant first.
Bytes vlq(uint32_t v) {
    // Starts from the lowest 7 bits and puts each higher group in front with the 0x80 continuation
    // bit set; only the last byte has it clear. For example, 200 gives {0x81, 0x48}, and 0 gives
    // the single byte {0x00}.
    Bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

// Big-endian, as the chunk lengths of a Standard MIDI File are: 9 becomes {0, 0, 0, 9}.
Bytes u32be(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A chunk is the first four characters of `type`, the body's length as four big-endian bytes, then
// the body. The length always matches the body, so files that lie about a length must be spliced
// by hand.
Bytes chunk(const char* type, const Bytes& body) {
    return cat({Bytes(type, type + 4), u32be(static_cast<uint32_t>(body.size())), body});
}

// The 6-byte MThd body holds format, track count and division, each as 16 bits, so the whole
// header is 14 bytes long. The format's high byte is always written as 0. A division with the top
// bit set is timecode: 0xE728 is -25 frames a second with 0x28 = 40 ticks a frame.
Bytes header(uint32_t format, uint32_t tracks, uint32_t division) {
    return chunk(
        "MThd", {0, uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)});
}

// An event: its delta time, then its bytes.
Bytes ev(uint32_t delta, const Bytes& bytes) {
    // `bytes` is copied as given, so leaving out the status byte builds a running-status event.
    return cat({vlq(delta), bytes});
}
Bytes meta(uint32_t delta, uint8_t type, const Bytes& data) {
    // 0xFF, the type, the data's length as a variable-length quantity, then the data.
    return ev(delta, cat({{0xFF, type}, vlq(static_cast<uint32_t>(data.size())), data}));
}
Bytes tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    // Only the low 24 bits are written, as the tempo meta holds three bytes; 500000 is a quarter
    // note every half second, or 120 a minute.
    return meta(
        delta, 0x51,
        {uint8_t(microsecondsPerQuarter >> 16), uint8_t(microsecondsPerQuarter >> 8), uint8_t(microsecondsPerQuarter)});
}
// A track name (meta type 3) at delta 0; the bytes go in as given, NULs included.
Bytes name(const std::string& s) {
    return meta(0, 0x03, Bytes(s.begin(), s.end()));
}
Bytes endOfTrack(uint32_t delta = 0) {
    // The end-of-track meta (type 0x2F) with no data; its delta still moves the track's end tick.
    return meta(delta, 0x2F, {});
}
Bytes track(std::initializer_list<Bytes> events) {
    // An empty list gives an MTrk chunk of length 0: a track with no events and no end-of-track.
    return chunk("MTrk", cat(events));
}

Bytes midiFile(uint32_t format, uint32_t division, std::initializer_list<Bytes> tracks) {
    // The declared track count is always the number of chunks passed, so a short file has to be
    // built from `header` directly.
    Bytes out = header(format, static_cast<uint32_t>(tracks.size()), division);
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// The fields of one expected MidiMessage; one-byte messages expect 0 in data2.
struct Msg {
    uint32_t tick;
    MidiMessageKind kind;
    int channel, data1, data2;
};

// The size is asserted first, so a wrong count stops here instead of indexing past either vector;
// each mismatch is traced with its index.
void expectMessages(const MidiTrack& t, const std::vector<Msg>& want) {
    ASSERT_EQ(t.messages.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const MidiMessage& m = t.messages[i];
        EXPECT_EQ(m.tick, want[i].tick);
        EXPECT_EQ(m.kind, want[i].kind);
        EXPECT_EQ(m.channel, want[i].channel);
        EXPECT_EQ(m.data1, want[i].data1);
        EXPECT_EQ(m.data2, want[i].data2);
    }
}

using K = MidiMessageKind;

TEST(MidiFile, FormatZeroTrackWithRunningStatusSysExAndMeta) {
    // clang-format off
    const Bytes bytes = cat({
        header(0, 1, 96),
        chunk("XFIH", {1, 2, 3}),  // unknown chunk: skipped, not a track
        track({
            name(std::string("Piano\0", 6)),
            meta(0, 0x58, {4, 2, 24, 8}),       // time signature: kept aside, no message
            ev(0, {0x91, 60, 100}),
            ev(10, {62, 90}),                   // running status: note-on channel 1
            ev(0, {0xF0, 3, 0x7E, 0x7F, 0xF7}), // SysEx
            ev(5, {60, 0}),                     // running status across SysEx; velocity 0 is a note-off
            ev(0, {0xF7, 2, 0x01, 0x02}),       // SysEx escape form
            meta(1, 0x01, {'h', 'i'}),          // text: skipped
            ev(0, {0x81, 62, 64}),              // note-off: its release velocity is dropped
            ev(0, {0xB1, 7, 127}),
            ev(0, {33, 5}),                     // running status, controller
            ev(0, {0xC1, 5}),                   // program change, one data byte
            ev(0, {0xD1, 9}),                   // channel pressure, one data byte
            ev(0, {3}),                         // running status with a one-byte message
            ev(0, {0xE1, 0x00, 0x40}),          // pitch bend centre
            ev(0, {0xA1, 60, 20}),              // key pressure
            endOfTrack(7),
            ev(0, {0x91, 1, 1}),                // after the end of track: not read
        }),
    });
    // clang-format on
    const MidiFile f = readMidiFile(bytes);
    // Ticks are cumulative deltas: 0, then 10, then 15 after the SysEx, then 16 after the text
    // meta with delta 1. Running status carries through both SysEx forms, and the bare {3} becomes
    // a channel-pressure message.
    EXPECT_EQ(f.format, 0u);
    EXPECT_EQ(f.ticksPerQuarter, 96u);
    ASSERT_EQ(f.tracks.size(), 1u);
    const MidiTrack& t = f.tracks[0];
    // The name's trailing NUL byte does not appear in the name that is read.
    EXPECT_EQ(t.name, "Piano");
    expectMessages(t, {{0, K::noteOn, 1, 60, 100},
                       {10, K::noteOn, 1, 62, 90},
                       {15, K::noteOff, 1, 60, 0},
                       {16, K::noteOff, 1, 62, 0},
                       {16, K::controller, 1, 7, 127},
                       {16, K::controller, 1, 33, 5},
                       {16, K::programChange, 1, 5, 0},
                       {16, K::channelPressure, 1, 9, 0},
                       {16, K::channelPressure, 1, 3, 0},
                       {16, K::pitchBend, 1, 0x00, 0x40},
                       {16, K::keyPressure, 1, 60, 20}});
    // 0 + 10 + 5 + 1 + 7 from endOfTrack(7); the note-on after the end of track adds nothing.
    EXPECT_EQ(t.endTick, 23u);
    EXPECT_EQ(t.sysExCount, 2u);
    EXPECT_EQ(t.ignoredMetaCount, 2u);
    // No tempo meta appears in the file, so the map holds one entry.
    EXPECT_EQ(f.tempo.changes().size(), 1u);  // the default tempo only
    ASSERT_EQ(f.timeSignatures.size(), 1u);
    EXPECT_EQ(f.timeSignatures[0].numerator, 4);
    EXPECT_EQ(f.timeSignatures[0].denominatorPower, 2);
}

// Without an end-of-track, the last event sets the end tick: 4 + 4 = 8. The empty second chunk
// still counts as a track.
TEST(MidiFile, TrackWithoutEndOfTrackEndsWithItsChunk) {
    const MidiFile f = readMidiFile(midiFile(1, 96, {track({ev(4, {0x90, 60, 1}), ev(4, {60, 0})}), track({})}));
    ASSERT_EQ(f.tracks.size(), 2u);
    expectMessages(f.tracks[0], {{4, K::noteOn, 0, 60, 1}, {8, K::noteOff, 0, 60, 0}});
    EXPECT_EQ(f.tracks[0].endTick, 8u);
    EXPECT_TRUE(f.tracks[1].messages.empty());
}

// Tempo changes in the conductor track and in a later track both apply to every track;
// so do time signatures, which come out in time order.
TEST(MidiFile, FormatOneTempoMapAppliesToAllTracks) {
    // At 480 ticks a quarter and 500000 us, a tick is 1/960 s up to 960, then 1/1920 s, then from
    // 1920 (the third track's tempo) 1/480 s. The first track's 6/8 lands at 960 + 1440 = 2400.
    const Bytes bytes =
        midiFile(1, 480,
                 {track({tempo(0, 500000), meta(0, 0x58, {3, 2, 24, 8}), tempo(960, 250000),
                         meta(1440, 0x58, {6, 3, 36, 8}), endOfTrack()}),
                  track({ev(0, {0x90, 60, 100}), ev(480, {0x80, 60, 0}), ev(480, {0x90, 62, 100}),
                         ev(480, {0x80, 62, 0}), ev(480, {0x90, 64, 100}), ev(480, {0x80, 64, 0}), endOfTrack()}),
                  track({meta(960, 0x58, {5, 2, 24, 8}), meta(0, 0x58, {0, 2, 24, 8}),  // no beats: left out
                         meta(0, 0x58, {4, 9, 24, 8}),  // a 512th note: left out
                         tempo(960, 1000000), endOfTrack()})});
    const MidiFile f = readMidiFile(bytes);
    ASSERT_EQ(f.tempo.changes().size(), 3u);
    // Tuples of (tick, numerator, denominator power). The third track's 5/4 at 960 sorts between
    // the first track's two signatures; its 0/4 and 4/512 at the same tick are left out.
    const std::vector<std::tuple<uint32_t, int, int>> signatures = {{0, 3, 2}, {960, 5, 2}, {2400, 6, 3}};
    ASSERT_EQ(f.timeSignatures.size(), signatures.size());
    for (size_t i = 0; i < signatures.size(); ++i) {
        EXPECT_EQ(std::make_tuple(f.timeSignatures[i].tick, int(f.timeSignatures[i].numerator),
                                  int(f.timeSignatures[i].denominatorPower)),
                  signatures[i]);
    }
    struct Case {
        uint32_t tick;
        double seconds;
        uint32_t songTick;  // at 960 per second
    };
    // For example, tick 1440 is 1.0 s plus 480 ticks at 1/1920 s, so 1.25 s, and song tick 1200 at
    // 960 a second. Tick 2401 is 2.5 s + 1/480 s, which is 2402 song ticks.
    const Case cases[] = {{0, 0.0, 0},
                          {480, 0.5, 480},
                          {960, 1.0, 960},
                          {1440, 1.25, 1200},
                          {1920, 1.5, 1440},
                          {2400, 2.5, 2400},
                          {2401, 1201.0 / 480.0, 2402}};
    for (const Case& c : cases) {
        SCOPED_TRACE("tick " + std::to_string(c.tick));
        EXPECT_EQ(f.tempo.secondsAt(c.tick), c.seconds);
        EXPECT_EQ(f.tempo.songTickAt(c.tick, 960.0), c.songTick);
    }

    // With no options, the six note events of the second track keep their MIDI channel. Their
    // times pass through the same map: 0, 0.5, 1.0, 1.25, 1.5 and 2.5 s at 960 song ticks a
    // second.
    const MidiImport imported = importMidiEvents(f, {});
    std::vector<uint32_t> ticks;
    for (const ImportedEvent& e : imported.events) ticks.push_back(e.tick);
    EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 480, 960, 1200, 1440, 2400}));
    EXPECT_EQ(imported.endTick, 2400u);
}

TEST(TempoMap, ExactTimesAndNearestSongTicks) {
    // 1920 ticks a quarter at the default 500000 us makes each tick 0.5 / 1920 = 1/3840 s.
    const TempoMap fine = TempoMap::metrical(1920, {});  // a tick is 1/3840 s: a quarter of a song tick at 960
    const TempoMap changes =
        TempoMap::metrical(96, {{192, 1000000}, {96, 250000}, {96, 750000}});  // unsorted; the last at 96 holds
    // 25 frames of 40 ticks; for timecode maps the tick rate does not depend on any tempo.
    const TempoMap film = TempoMap::timecode(25, 40);                          // 1000 ticks per second
    const TempoMap ntsc = TempoMap::timecode(29, 1);                           // 30000/1001 ticks per second
    struct Case {
        const char* what;
        const TempoMap& map;
        uint32_t tick;
        double ticksPerSecond;
        double seconds;
        uint64_t songTick;
    };
    // Rounding is to nearest with halves up: ticks 1, 2, 3 and 6 of the fine map are 0.25, 0.5,
    // 0.75 and 1.5 song ticks, giving 0, 1, 1 and 2. For the changes map, tick 96 is 0.5 s at the
    // default tempo, then 96 ticks at 750000 us add 0.75 s, then 96 ticks at 1000000 us add 1 s.
    const Case cases[] = {
        {"a quarter tick rounds down", fine, 1, 960.0, 1.0 / 3840.0, 0},
        {"a half tick rounds up", fine, 2, 960.0, 1.0 / 1920.0, 1},
        {"three quarters rounds up", fine, 3, 960.0, 3.0 / 3840.0, 1},
        {"one and a half rounds up", fine, 6, 960.0, 6.0 / 3840.0, 2},
        {"a fractional rate rounds from seconds", fine, 3840 * 3, 0.5, 3.0, 2},
        {"default tempo before the first change", changes, 96, 960.0, 0.5, 480},
        {"the last change at one tick holds", changes, 192, 960.0, 1.25, 1200},
        {"after the last change", changes, 288, 960.0, 2.25, 2160},
        {"timecode ignores tempo", film, 1000, 960.0, 1.0, 960},
        {"drop-frame rate", ntsc, 30, 1000.0, 1.001, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.map.secondsAt(c.tick), c.seconds);
        EXPECT_EQ(c.map.songTickAt(c.tick, c.ticksPerSecond), c.songTick);
    }
    // The two changes at tick 96 leave one entry, the last given (750000), so the map holds 3
    // entries.
    EXPECT_EQ(changes.changes().size(), 3u);
    EXPECT_EQ(changes.changes()[1].microsecondsPerQuarter, 750000u);
    EXPECT_TRUE(film.isTimecode());
}

TEST(MidiFile, TimecodeDivision) {
    // The 0xE7 byte is -25 frames a second and 0x28 is 40 ticks a frame, so 1000 ticks a second:
    // tick 100 is 0.1 s. The tempo meta is counted as ignored.
    const MidiFile f = readMidiFile(midiFile(0, 0xE728, {track({tempo(0, 1000), ev(100, {0x90, 1, 1})})}));  // -25, 40
    EXPECT_EQ(f.framesPerSecond, 25u);
    EXPECT_EQ(f.ticksPerFrame, 40u);
    EXPECT_EQ(f.tracks[0].ignoredMetaCount, 1u);  // tempo has no effect on timecode
    EXPECT_EQ(f.tempo.secondsAt(100), 0.1);
}

// A file with a conductor track, a named lead on channel 0 and a drum track using
// channels 9 and 3. Tracks are 0 "Conductor", 1 "Lead", 2 "Drums".
Bytes routedFile() {
    // At 96 ticks a quarter and 120 a minute, the Lead's note-off at 96 is 0.5 s (480 song ticks
    // at 960 a second). The Drums track ends at 96 + 96 = 192, which is 1 s.
    return midiFile(
        1, 96,
        {track({name("Conductor"), tempo(0, 500000), endOfTrack()}),
         track({name("Lead"), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), endOfTrack()}),
         track({name("Drums"), ev(0, {0x99, 36, 127}), ev(0, {0xB3, 10, 64}), ev(96, {0x89, 36, 0}), endOfTrack(96)})});
}

// The end tick is 960 in every case, because the Drums track's end, 1 s, is the latest end and
// does not depend on routing.
TEST(MidiImport, RoutesByTrackNameIndexAndChannel) {
    const MidiFile f = readMidiFile(routedFile());
    struct Expect {
        int synthChannel;
        uint32_t tick;
        ImportedEvent::Kind kind;
        int data1, data2;
    };
    using E = ImportedEvent::Kind;
    struct Case {
        const char* what;
        std::vector<MidiRoute> routes;
        bool dropUnmapped;
        std::vector<Expect> want;
        uint32_t unmapped;
    };
    // In the second case only the controller on MIDI channel 3 matches no route, so one message is
    // unmapped. In the third case the Lead's two notes are outside track 2, so two are unmapped.
    // In the last case nothing is dropped, so nothing is counted.
    const Case cases[] = {
        {"no routes: MIDI channel n plays on synth channel n",
         {},
         false,
         {{0, 0, E::noteOn, 60, 100},
          {9, 0, E::noteOn, 36, 127},
          {3, 0, E::controller, 10, 64},
          {0, 480, E::noteOff, 60, 0},
          {9, 480, E::noteOff, 36, 0}},
         0},
        {"by name and channel, the rest dropped",
         {{.trackName = "Lead", .synthChannel = 4}, {.midiChannel = 9, .synthChannel = 7}},
         true,
         {{4, 0, E::noteOn, 60, 100},
          {7, 0, E::noteOn, 36, 127},
          {4, 480, E::noteOff, 60, 0},
          {7, 480, E::noteOff, 36, 0}},
         1},
        {"by track index: the first matching route wins",
         {{.track = 2, .midiChannel = 3, .synthChannel = 1}, {.track = 2, .synthChannel = 15}},
         true,
         {{15, 0, E::noteOn, 36, 127}, {1, 0, E::controller, 10, 64}, {15, 480, E::noteOff, 36, 0}},
         2},
        {"unmatched messages kept on their own channel",
         {{.track = 1, .synthChannel = 2}},
         false,
         {{2, 0, E::noteOn, 60, 100},
          {9, 0, E::noteOn, 36, 127},
          {3, 0, E::controller, 10, 64},
          {2, 480, E::noteOff, 60, 0},
          {9, 480, E::noteOff, 36, 0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiImportOptions options;
        options.routes = c.routes;
        options.dropUnmapped = c.dropUnmapped;
        const MidiImport got = importMidiEvents(f, options);
        ASSERT_EQ(got.events.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const ImportedEvent& e = got.events[i];
            EXPECT_EQ(e.synthChannel, c.want[i].synthChannel);
            EXPECT_EQ(e.tick, c.want[i].tick);
            EXPECT_EQ(e.kind, c.want[i].kind);
            EXPECT_EQ(e.data1, c.want[i].data1);
            EXPECT_EQ(e.data2, c.want[i].data2);
        }
        EXPECT_EQ(got.ignored.unmapped, c.unmapped);
        EXPECT_EQ(got.endTick, 960u);
    }
}

// What an import gave, as (synth channel, tick, kind, data1, data2).
using Got = std::vector<std::tuple<int, uint32_t, ImportedEvent::Kind, int, int>>;
// Projects each event to a tuple so a whole import can be compared in one EXPECT_EQ and printed on
// failure.
Got eventsOf(const MidiImport& imported) {
    Got out;
    for (const ImportedEvent& e : imported.events) out.emplace_back(e.synthChannel, e.tick, e.kind, e.data1, e.data2);
    return out;
}

TEST(MidiImport, SplitsAChannelByProgramAndTheDrumChannelByNotes) {
    // 96 ticks per quarter at 120 beats per minute, read at 192 song ticks per
    // second: one song tick per MIDI tick. A program change between a note-on and
    // its note-off must not move the note-off.
    const MidiFile f = readMidiFile(
        midiFile(0, 96,
                 {track({ev(0, {0x90, 60, 100}), ev(0, {0x99, 36, 90}), ev(0, {0x99, 46, 80}), ev(10, {0xC0, 40}),
                         ev(0, {0x89, 36, 0}), ev(0, {0x89, 46, 0}), ev(10, {0x80, 60, 0}), ev(0, {0x90, 62, 70}),
                         ev(10, {0xB0, 5, 99}), ev(0, {0xB9, 9, 50}), ev(10, {0x80, 62, 0}), ev(0, {0x99, 90, 60}),
                         ev(0, {0x89, 90, 0}), endOfTrack()})}));
    // 96 ticks a quarter at 500000 us is 192 ticks a second, so at 192 song ticks a second each
    // MIDI tick maps to one song tick.
    MidiImportOptions options;
    options.ticksPerSecond = 192.0;
    options.dropUnmapped = true;
    // Parts on MIDI channel 0 are chosen by the current program, and parts on channel 9 by note
    // range. `playAs` sends every note of a range as one note: 46 plays as 44. `transpose` shifts
    // the note: 90 - 40 = 50.
    options.routes = {
        {.midiChannel = 0, .program = 0, .synthChannel = 1},
        {.midiChannel = 0, .program = 40, .synthChannel = 2},
        {.midiChannel = 9, .notes = {{0, 40}}, .synthChannel = 3},
        {.midiChannel = 9, .notes = {{41, 50}}, .synthChannel = 4, .playAs = 44},
        {.midiChannel = 9, .notes = {{80, 127}}, .synthChannel = 4, .transpose = -40},
    };
    using E = ImportedEvent::Kind;
    const MidiImport got = importMidiEvents(f, options);
    EXPECT_EQ(eventsOf(got), (Got{{1, 0, E::noteOn, 60, 100},
                                  {3, 0, E::noteOn, 36, 90},
                                  {4, 0, E::noteOn, 44, 80},  // played as 44
                                  {3, 10, E::noteOff, 36, 0},
                                  {4, 10, E::noteOff, 44, 0},
                                  {1, 20, E::noteOff, 60, 0},  // follows its note-on
                                  {2, 20, E::noteOn, 62, 70},
                                  {1, 30, E::controller, 5, 99},  // a controller reaches every part
                                  {2, 30, E::controller, 5, 99},
                                  {3, 30, E::controller, 9, 50},
                                  {4, 30, E::controller, 9, 50},
                                  {2, 40, E::noteOff, 62, 0},
                                  {4, 40, E::noteOn, 50, 60},  // 40 semitones down
                                  {4, 40, E::noteOff, 50, 0}}));
    // Program changes chose the parts: none was left out.
    EXPECT_EQ(got.ignored.programChanges, 0u);
    EXPECT_EQ(got.ignored.unmapped, 0u);
}

// Track 0 holds only the program change and no route takes it. It must still set channel 0's
// program to 5 so that the notes in track 1 match the route that asks for program 5.
TEST(MidiImport, AProgramChangeCountsForItsChannelWhenNoRouteTakesItsTrack) {
    // Format 1: the program change in the first track (which no route takes), the
    // notes in the second; the route for program 5 takes them.
    const MidiFile f = readMidiFile(midiFile(
        1, 96,
        {track({ev(0, {0xC0, 5}), endOfTrack()}), track({ev(0, {0x90, 60, 100}), ev(10, {0x80, 60, 0}), endOfTrack()})}));
    MidiImportOptions options;
    options.ticksPerSecond = 192.0;
    options.dropUnmapped = true;
    options.routes = {{.track = 1, .midiChannel = 0, .program = 5, .synthChannel = 2}};
    using E = ImportedEvent::Kind;
    const MidiImport got = importMidiEvents(f, options);
    EXPECT_EQ(eventsOf(got), (Got{{2, 0, E::noteOn, 60, 100}, {2, 10, E::noteOff, 60, 0}}));
}

// With sustain down from tick 10 to 40: the off of 60 at 20 and of 62 at 25 are held. Striking 60
// again at 30 ends the held 60 first. Lifting the pedal at 40 releases 62. The off of 64 at 70,
// under a pedal never lifted, comes out at the track's end, 70 + 10 = 80. That makes three held
// note-offs.
TEST(MidiImport, GeneralMidiControllersScaleLevelSetPanAndHoldNotes) {
    // Sustain holds note-offs until the pedal lifts, a held note struck again ends
    // first, and a note still held at the end stops with the song.
    const MidiFile f = readMidiFile(
        midiFile(0, 96,
                 {track({ev(0, {0xB0, 7, 64}), ev(0, {0xB0, 11, 100}), ev(0, {0xB0, 10, 30}), ev(0, {0xB0, 1, 20}),
                         ev(0, {0x90, 60, 100}), ev(5, {0xB0, 10, 90}), ev(5, {0xB0, 64, 127}), ev(10, {0x80, 60, 0}),
                         ev(0, {0x90, 62, 100}), ev(5, {0x80, 62, 0}), ev(5, {0x90, 60, 100}), ev(10, {0xB0, 64, 0}),
                         ev(10, {0x80, 60, 0}), ev(10, {0xB0, 64, 127}), ev(0, {0x90, 64, 100}), ev(10, {0x80, 64, 0}),
                         endOfTrack(10)})}));
    MidiImportOptions options;
    options.ticksPerSecond = 192.0;
    options.routes = {{.midiChannel = 0, .synthChannel = 5, .gm = true}};
    using E = ImportedEvent::Kind;
    const MidiImport got = importMidiEvents(f, options);
    // Volume and expression become one level controller, 13, recomputed on each change. The
    // expression starts at 127 before any CC11 arrives. 64 × 100 / 127 is 50.39, which gives 50.
    EXPECT_EQ(eventsOf(got), (Got{{5, 0, E::controller, 13, 64},  // volume 64 x expression 127 / 127
                                  {5, 0, E::controller, 13, 50},  // 64 x 100 / 127, rounded
                                  {5, 0, E::noteOn, 60, 100},
                                  {5, 20, E::noteOn, 62, 100},
                                  {5, 30, E::noteOff, 60, 0},  // struck again while held
                                  {5, 30, E::noteOn, 60, 100},
                                  {5, 40, E::noteOff, 62, 0},  // the pedal lifts
                                  {5, 50, E::noteOff, 60, 0},
                                  {5, 60, E::noteOn, 64, 100},
                                  {5, 80, E::noteOff, 64, 0}}));  // held to the end
    // A bit for each synth channel whose route set gm: bit 5 here.
    EXPECT_EQ(got.gmChannels, 1u << 5);
    // The first pan (CC10 = 30) is kept as the channel's starting pan. The later pan to 90 is only
    // counted.
    EXPECT_EQ(got.firstPan[5], 30);
    EXPECT_EQ(got.ignored.panMoves, 1u);
    EXPECT_EQ(got.ignored.gmControllers, 1u);  // the modulation wheel
    EXPECT_EQ(got.sustainedNoteOffs, 3u);
    EXPECT_EQ(gmLevelController(100, 127), 100);
    EXPECT_EQ(gmLevelController(127, 127), 127);
    EXPECT_EQ(gmLevelController(0, 127), 0);

    // The same file through a route without gm: the synth's own controller numbers.
    options.routes[0].gm = false;
    const MidiImport plain = importMidiEvents(f, options);
    EXPECT_EQ(std::get<3>(eventsOf(plain)[0]), 7);
    EXPECT_EQ(plain.gmChannels, 0u);
    // Without gm, CC7 passes through under its own number, and each of the three sustain messages
    // (CC64) counts as a high controller instead of holding notes.
    EXPECT_EQ(plain.ignored.highControllers, 3u);  // 64 three times
}

TEST(MidiImport, KeepsNotesAndLowControllersAndCountsTheRest) {
    // In the first track, the first name becomes the track's name. The time and key signatures and
    // the second name are counted as ignored metas.
    const Bytes bytes = midiFile(
        1, 96,
        {track({meta(0, 0x58, {4, 2, 24, 8}), meta(0, 0x59, {0, 0}), name("first"), name("second"), endOfTrack()}),
         track({ev(0, {0xC0, 5}), ev(0, {0xE0, 0, 0x40}), ev(0, {0xB0, 0, 1}), ev(0, {33, 2}), ev(0, {34, 3}),
                ev(0, {120, 0}), ev(0, {0xA0, 60, 1}), ev(0, {0xD0, 1}), ev(0, {0xF0, 1, 0xF7}), ev(0, {0x90, 60, 1}),
                ev(1, {0x80, 60, 0}), ev(0, {0xC5, 1}), endOfTrack()})});
    MidiImportOptions options;
    options.routes = {{.midiChannel = 0, .synthChannel = 0}};
    options.dropUnmapped = true;
    const MidiImport got = importMidiEvents(readMidiFile(bytes), options);
    ASSERT_EQ(got.events.size(), 4u);
    EXPECT_EQ(got.events[0].kind, ImportedEvent::Kind::controller);
    EXPECT_EQ(got.events[0].data1, 0);
    EXPECT_EQ(got.events[1].data1, 33);
    EXPECT_EQ(got.events[2].kind, ImportedEvent::Kind::noteOn);
    EXPECT_EQ(got.events[3].kind, ImportedEvent::Kind::noteOff);
    // One MIDI tick at 96 a quarter and 120 a minute is 1/192 s; at 960 song ticks a second that
    // is 5.
    EXPECT_EQ(got.events[3].tick, 5u);  // a 192th of a second
    EXPECT_EQ(got.ignored.programChanges, 1u);
    EXPECT_EQ(got.ignored.pitchBends, 1u);
    EXPECT_EQ(got.ignored.highControllers, 2u);
    EXPECT_EQ(got.ignored.aftertouch, 2u);
    EXPECT_EQ(got.ignored.sysEx, 1u);
    EXPECT_EQ(got.ignored.meta, 3u);  // time and key signature, the second name
    EXPECT_EQ(got.ignored.unmapped, 1u);
}

TEST(MidiImport, RefusesBadOptionsAndTimesPastTheLastSongTick) {
    const MidiFile f = readMidiFile(routedFile());
    struct Case {
        const char* what;
        MidiImportOptions options;
    };
    // Each case breaks one rule on its own: channels, programs and notes are checked against 0..15
    // or 0..127; a track index must be below the track count; a track name must exist; routes must
    // not repeat a channel or follow a catch-all; a note range must not be fully covered by
    // earlier routes; the tick rate must be positive and a number.
    const Case cases[] = {
        {"synth channel 16", {.routes = {{.synthChannel = 16}}}},
        {"MIDI channel 16", {.routes = {{.midiChannel = 16}}}},
        {"track 3 of 3", {.routes = {{.track = 3}}}},
        {"unknown track name", {.routes = {{.trackName = "Bass"}}}},
        {"program 128", {.routes = {{.program = 128}}}},
        {"note range high below low", {.routes = {{.notes = {{60, 50}}}}}},
        {"play as note 128", {.routes = {{.playAs = 128}}}},
        {"a second route for the same channel",
         {.routes = {{.midiChannel = 2}, {.midiChannel = 2, .synthChannel = 3}}}},
        {"after a catch-all", {.routes = {{.synthChannel = 1}, {.midiChannel = 2, .synthChannel = 3}}}},
        {"its notes all taken",
         {.routes = {{.midiChannel = 9, .notes = {{30, 50}}}, {.midiChannel = 9, .notes = {{35, 36}, {40, 40}}}}}},
        {"zero tick rate", {.ticksPerSecond = 0.0}},
        {"NaN tick rate", {.ticksPerSecond = std::nan("")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(importMidiEvents(f, c.options), std::invalid_argument);
    }

    // At 16.7 s per tick, tick 300,000 is about 58 days in: past 2^32 ticks at 960 per second.
    const MidiFile slow = readMidiFile(midiFile(0, 1, {track({tempo(0, 0xFFFFFF), ev(300000, {0x90, 60, 1})})}));
    try {
        importMidiEvents(slow, {});
        FAIL() << "no error";
    } catch (const MidiFileError& e) {
        EXPECT_EQ(e.track, 0);
        EXPECT_NE(std::string(e.what()).find("past the last song tick"), std::string::npos) << e.what();
    }
}

TEST(MidiFile, MalformedFilesNameTrackAndOffset) {
    const Bytes goodHeader = header(1, 1, 96);  // the track chunk starts at byte 14, its events at 22
    auto oneTrack = [&](const Bytes& events) { return cat({goodHeader, chunk("MTrk", events)}); };
    struct Case {
        const char* what;
        Bytes bytes;
        int track;
        size_t offset;
    };
    // The track value carried by errors that lie outside any track chunk, such as in the header or
    // in a missing track.
    const int H = MidiFileError::kNoTrack;
    // Offsets point at the byte that breaks a rule, counted from the start of the file. In a
    // one-track file, the first delta time is at 22, and the status byte after a zero delta is at
    // 23. A cut-short event is reported where its missing byte would start.
    const Case cases[] = {
        {"empty file", {}, H, 0},
        {"not a MIDI file", chunk("RIFF", {0, 0, 0, 0, 0, 0}), H, 0},
        {"truncated header", Bytes(goodHeader.begin(), goodHeader.begin() + 11), H, 11},
        {"header shorter than 6 bytes", cat({chunk("MThd", {0, 1, 0, 1}), Bytes(6, 0)}), H, 4},
        {"header length past the end", cat({Bytes{'M', 'T', 'h', 'd'}, u32be(100), Bytes(6, 0)}), H, 4},
        {"format 2", header(2, 1, 96), H, 8},
        {"format 3", header(3, 1, 96), H, 8},
        {"zero division", header(0, 1, 0), H, 12},
        {"timecode at 23 frames", header(0, 1, 0xE901), H, 12},
        {"timecode with 0 ticks per frame", header(0, 1, 0xE700), H, 13},
        {"fewer tracks than declared", cat({header(1, 2, 96), track({endOfTrack()})}), 1, 26},
        {"track chunk header cut short", cat({goodHeader, Bytes{'M', 'T', 'r', 'k', 0, 0}}), 0, 14},
        {"track length past the end", cat({goodHeader, Bytes{'M', 'T', 'r', 'k'}, u32be(9), Bytes{0, 0x90, 60}}), 0,
         14},
        {"unknown chunk length past the end", cat({goodHeader, Bytes{'J', 'U', 'N', 'K'}, u32be(0xFFFFFFFF)}), 0, 14},
        {"running status with no status", oneTrack({0, 60, 100}), 0, 23},
        {"running status after a SysEx only", oneTrack(cat({ev(0, {0xF0, 1, 0xF7}), ev(0, {60, 1})})), 0, 27},
        {"5-byte delta time", oneTrack({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}), 0, 22},
        {"5-byte meta length", oneTrack({0, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x00}), 0, 25},
        {"status byte where a data byte is expected", oneTrack({0, 0x90, 60, 0x90, 0, 0x80, 60, 0}), 0, 25},
        {"meta type with the top bit set", oneTrack({0, 0xFF, 0x81, 0}), 0, 24},
        {"event cut by the chunk's end", oneTrack({0, 0x90, 60}), 0, 25},
        {"delta time cut by the chunk's end", oneTrack({0x81}), 0, 23},
        {"meta data past the chunk's end", oneTrack({0, 0xFF, 0x01, 10, 'a'}), 0, 26},
        {"SysEx past the chunk's end", oneTrack({0, 0xF0, 0x7F}), 0, 25},
        {"tempo of 2 bytes", oneTrack({0, 0xFF, 0x51, 2, 1, 1}), 0, 25},
        {"tempo of 0", oneTrack({0, 0xFF, 0x51, 3, 0, 0, 0}), 0, 26},
        {"system real-time byte", oneTrack({0, 0xF8}), 0, 23},
        {"tick past 2^32",
         oneTrack(cat({ev(0x0FFFFFFF, {0x90, 1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}),
                       ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}),
                       ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}),
                       ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1}),
                       ev(0x0FFFFFFF, {1, 1}), ev(0x0FFFFFFF, {1, 1})})),
         0, 22 + 7 + 15 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            readMidiFile(c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const MidiFileError& e) {
            EXPECT_EQ(e.track, c.track) << e.what();
            EXPECT_EQ(e.offset, c.offset) << e.what();
            const std::string where =
                (c.track == H ? std::string("MIDI file") : "MIDI track " + std::to_string(c.track)) + ", byte " +
                std::to_string(c.offset) + ": ";
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with the file or track and the byte offset.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        }
    }
}

// Every prefix of a valid file, and the file with any one byte replaced, either
// reads or raises MidiFileError: nothing else escapes and nothing hangs.
TEST(MidiFile, DamagedFilesReadOrFailCleanly) {
    const Bytes good = routedFile();
    // Values where data bytes, status bytes and the meta and SysEx markers meet, so a replacement
    // can turn a data byte into a status byte or the reverse.
    const uint8_t replacements[] = {0x00, 0x7F, 0x80, 0xF0, 0xFF};
    std::vector<Bytes> damaged;
    // Prefixes of length 0 through size - 1; the whole file is not among them.
    for (size_t n = 0; n < good.size(); ++n) damaged.emplace_back(good.begin(), good.begin() + n);
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t r : replacements) {
            damaged.push_back(good);
            damaged.back()[i] = r;
        }
    }
    size_t failures = 0;
    for (const Bytes& bytes : damaged) {
        try {
            const MidiFile f = readMidiFile(bytes);
            // The import runs too, so damage that survives reading must still raise nothing but
            // MidiFileError from the tempo map and routing.
            importMidiEvents(f, {});
        } catch (const MidiFileError&) {
            ++failures;
        }
    }
    // The bound is the number of prefixes, so besides those, at least one damaged file must also
    // fail.
    EXPECT_GT(failures, good.size());  // at least every short prefix fails
}

TEST(MidiFile, ReadsFromAPathAndNamesItInErrors) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // The process id in the name keeps runs going on at the same time from writing over each
    // other's files.
    const std::filesystem::path good = dir / ("midi_file_test_good_" + std::to_string(::getpid()) + ".mid");
    const std::filesystem::path bad = dir / ("midi_file_test_bad_" + std::to_string(::getpid()) + ".mid");
    auto write = [](const std::filesystem::path& p, const Bytes& bytes) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    write(good, routedFile());
    write(bad, header(2, 1, 96));
    EXPECT_EQ(readMidiFile(good.string()).tracks.size(), 3u);
    try {
        readMidiFile(bad.string());
        ADD_FAILURE() << "no error";
    } catch (const MidiFileError& e) {
        // Errors from the path overload carry the path, then the same where-prefix the byte-buffer
        // reader gives.
        EXPECT_EQ(std::string(e.what()), bad.string() +
                                             ": MIDI file, byte 8: format 2 (independent sequences) is not "
                                             "supported; use format 0 or 1");
    }
    // A file that cannot be opened also raises MidiFileError rather than another exception type.
    EXPECT_THROW(readMidiFile((dir / "midi_file_test_missing.mid").string()), MidiFileError);
    std::filesystem::remove(good);
    std::filesystem::remove(bad);
}

}  // namespace
}  // namespace doziveda
