// The song compiler: values by name reach the engine's parameters, events land on
// their ticks in list order, presets resolve, MIDI files and samples come in, the
// timing is fitted into 256 gaps, and every broken song gets a message that names
// the file, line and key.
#include "authoring/song_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "authoring/gm_collection_check.h"
#include "authoring/midi_writer.h"
#include "authoring/param_encoding.h"
#include "authoring/sample_record_file.h"
#include "authoring/song_decompiler.h"
#include "authoring/song_writer.h"
#include "engine/synth.h"
#include "song_text_fixture.h"
#include "support/song_fixtures.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

// A mono 16-bit PCM WAV file (a record whose header is a plain PCM format).
std::vector<uint8_t> pcmWav(const std::vector<int16_t>& samples, uint32_t rate) {
    // The header is built little-endian: format tag 1 and one channel, then the rate and the byte
    // rate (two bytes a sample) as four bytes each, then block alignment 2 and 16 bits, 14 bytes
    // in all. At 11025 Hz the rate goes in as 0x11, 0x2B, 0, 0 and the byte rate 22050 as 0x22,
    // 0x56, 0, 0.
    std::vector<uint8_t> header = {1, 0, 1, 0};
    for (uint32_t v : {rate, rate * 2}) {
        for (int i = 0; i < 4; ++i) header.push_back(uint8_t(v >> (8 * i)));
    }
    header.insert(header.end(), {2, 0, 16, 0});
    std::vector<uint8_t> data;
    // Each sample goes in low byte first; the cast to uint16_t before the shift keeps a negative
    // sample's high byte, so -200 (0xFF38) becomes 0x38, 0xFF.
    for (int16_t s : samples) {
        data.push_back(uint8_t(s));
        data.push_back(uint8_t(uint16_t(s) >> 8));
    }
    // The test that uses hit.wav reads these two parts back with unwrapSampleRecord and expects
    // the image's sample to hold exactly them.
    return wrapSampleRecord(header, data);
}

using NoteOns = std::vector<std::tuple<uint32_t, int, int>>;
using TickValues = std::vector<std::pair<uint32_t, int>>;

// Flattens a channel's note-ons to (tick, note, velocity) in the image's own order, so one
// EXPECT_EQ checks both the values and their order.
NoteOns noteOns(const SongImageContents& c, int channel) {
    NoteOns out;
    for (const auto& e : c.channels[channel].noteOns) out.emplace_back(e.tick, e.note, e.velocity);
    return out;
}

// Note-offs as (tick, note), in image order.
TickValues noteOffs(const SongImageContents& c, int channel) {
    TickValues out;
    for (const auto& e : c.channels[channel].noteOffs) out.emplace_back(e.tick, e.value);
    return out;
}

// The moves of one controller number on one channel, as (tick, value) in image order.
TickValues controllerMoves(const SongImageContents& c, int channel, int controller) {
    TickValues out;
    for (const auto& e : c.channels[channel].controllers[controller]) out.emplace_back(e.tick, e.value);
    return out;
}

using SongCompilerTest = SongTextTest;

// Each name in the text below must map to a fixed engine number, checked after loading: flag names
// to bits, waveform, filter, shape and loop names to small integers, a sample name to its bank
// index, and channel lists to mask bits.
TEST_F(SongCompilerTest, ValuesByNameReachTheirParameters) {
    const std::vector<uint8_t> hit = pcmWav({100, -200, 300}, 11025);
    writeFile("hit.wav", hit);
    // The float keys cover three ways of writing a value: a quoted 0x string taken as a raw bit
    // pattern, a signed zero, and inf. The distortion section sets only its curve, so its enabled
    // stays 0.
    const CompiledSong song = compile(R"(
[[samples]]
name = "hit"
record = "hit.wav"

[channel.3]
enabled = true
polyphony = 8
octavePatch = [1, 2]
pan = 0.25
[channel.3.patches.1.oscillators.0]
flags = ["enabled", "sub2", "filterEnvelope", 256]
waveform = "pulse"
filterMode = "lowpass"
vibratoShape = "ramp"
transpose = -7
cutoff = "0x7fc00123"
detune = -0.0
resonance = 1
sustain = inf
[channel.3.patches.1.oscillators.0.bankPlayer]
bankIndex = "hit"
loopMode = "pingpong"
[channel.3.biquadFilter]
enabled = true
mode = "notch"
[channel.3.distortion]
curve = "knee"

[bus.2]
sendMask = [3, 15]
modulatorMask = 0xFFFFFFFF
)");
    Player& player = load(song.image);
    const Synth& synth = *player.synth();
    const Channel& c = synth.channels[3];
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.polyphony, 8);
    EXPECT_EQ(c.octavePatch[0], 1);
    EXPECT_EQ(c.octavePatch[1], 2);
    EXPECT_EQ(c.octavePatch[2], 0);
    EXPECT_EQ(c.pan, 0.25f);
    const Oscillator& o = c.patches[1].oscillators[0];
    // "enabled", "sub2" and "filterEnvelope" give 0x01, 0x04 and 0x40; the bare 256 in the list is
    // ORed in as 0x100.
    EXPECT_EQ(o.flags, 0x01 | 0x04 | 0x40 | 0x100);
    EXPECT_EQ(o.waveform, 4);
    EXPECT_EQ(o.filterMode, 2);
    EXPECT_EQ(o.vibratoShape, 7);
    EXPECT_EQ(o.transpose, -7);
    // The quoted hex string sets the float's bits exactly rather than being read as a number.
    EXPECT_EQ(floatBits(o.cutoff), 0x7fc00123u);
    // -0.0 keeps its sign bit, so the stored bits are 0x80000000, not 0.
    EXPECT_EQ(floatBits(o.detune), 0x80000000u);
    EXPECT_EQ(o.resonance, 1.0f);
    EXPECT_TRUE(std::isinf(o.sustain));
    // "hit" is the only sample in [[samples]], yet its bank index is 1, not 0.
    EXPECT_EQ(o.bankPlayer.bankIndex, 1);
    EXPECT_EQ(o.bankPlayer.loopMode, 2);
    EXPECT_EQ(c.biquadFilter.enabled, 1);
    EXPECT_EQ(c.biquadFilter.mode, 3);
    EXPECT_EQ(c.distortion.curve, 2);
    EXPECT_EQ(c.distortion.enabled, 0);
    // sendMask [3, 15] sets bits 3 and 15: 0x0008 | 0x8000 = 0x8008.
    EXPECT_EQ(synth.buses[2].sendMask, 0x8008);
    // 0xFFFFFFFF fits the field only as its bit pattern, which reads back as -1.
    EXPECT_EQ(synth.buses[2].modulatorMask, -1);

    // What the song leaves out keeps the construction default.
    SynthPtr fresh = makeSynth();
    EXPECT_EQ(c.vocoder.outputLevel, fresh->channels[3].vocoder.outputLevel);
    EXPECT_EQ(o.gmPlayer.rateScale, fresh->channels[3].patches[1].oscillators[0].gmPlayer.rateScale);
    EXPECT_EQ(synth.channels[4].pan, fresh->channels[4].pan);
    EXPECT_EQ(synth.channels[4].enabled, 0);

    // The record file is copied into the image as is: the header and data unwrapped from hit.wav
    // are exactly sample 0's.
    const SongImageContents contents = readSongImageContents(song.image);
    ASSERT_EQ(contents.samples.size(), 1u);
    const SampleRecordBytes record = unwrapSampleRecord(hit, "hit.wav");
    EXPECT_EQ(contents.samples[0].header, record.header);
    EXPECT_EQ(contents.samples[0].data, record.data);
}

// Every way of writing events onto one channel is mixed here: single note_on and note_off, notes
// with a length, controller triples by name and by number, a step sequence and two sweeps. The
// expected lists below trace each of them.
TEST_F(SongCompilerTest, EventsLandOnTheirTicksInListOrder) {
    const CompiledSong song = compile(R"(
[song]
allow_silent_channels = true
[channel.0]
note_on = [[0, "A4", 0]]
note_off = [[7, 69]]
notes = [[10, 5, "C4", 90], [10, 20, 62]]
controllers = [[3, "osc0.cutoff", 64], [3, 1, 127], [0, 2, 1]]
[[channel.0.sequence]]
at = 100
step = 10
gate = 0.5
notes = "C3 - . E3@80 | G3+B3 -"
[[channel.0.sweep]]
controller = "level"
from = 0
to = 4
length = 40
step = 10
[[channel.0.sweep]]
controller = 12
from = 10
to = 10
length = 100
)");
    const SongImageContents c = readSongImageContents(song.image);
    // The sequence starts at 100 with steps of 10 and gate 0.5: C3 (48) with one "-" lasts two
    // steps, 20 ticks, so it sounds 10 and ends at 110; "." rests at 120; E3@80 plays at 130 for
    // 5; "|" takes no step, so G3+B3 start together at 140 and end at 150.
    EXPECT_EQ(
        noteOns(c, 0),
        (NoteOns{
            {0, 69, 0}, {10, 60, 90}, {10, 62, 100}, {100, 48, 100}, {130, 52, 80}, {140, 55, 100}, {140, 59, 100}}));
    // A note without a velocity gets 100, and a note's off is its tick plus its length: [10, 20,
    // 62] ends at 30.
    EXPECT_EQ(noteOffs(c, 0), (TickValues{{7, 69}, {15, 60}, {30, 62}, {110, 48}, {135, 52}, {150, 55}, {150, 59}}));
    // "osc0.cutoff" resolves to controller 2, and the moves come out sorted by tick, so [0, 2, 1]
    // written last comes first.
    EXPECT_EQ(controllerMoves(c, 0, 2), (TickValues{{0, 1}, {3, 64}}));
    EXPECT_EQ(controllerMoves(c, 0, 1), (TickValues{{3, 127}}));
    // The "level" sweep is controller 13: from 0 to 4 over 40 ticks in steps of 10 gives five
    // moves, at 0, 10, 20, 30 and 40.
    EXPECT_EQ(controllerMoves(c, 0, 13), (TickValues{{0, 0}, {10, 1}, {20, 2}, {30, 3}, {40, 4}}));
    // A sweep that does not change moves once.
    EXPECT_EQ(controllerMoves(c, 0, 12), (TickValues{{0, 10}}));
    // 7 note-ons, 7 note-offs, 3 controller moves, 5 moves of the first sweep and 1 of the second.
    EXPECT_EQ(song.report.events, 7u + 7u + 3u + 5u + 1u);
    EXPECT_EQ(song.report.notes, 7u);
    EXPECT_EQ(song.report.largestTimingErrorMs, 0.0);
    // Notes on a channel that is not enabled are worth a word.
    ASSERT_EQ(song.report.notices.size(), 1u);
    EXPECT_NE(song.report.notices[0].find("channel 0 has notes but is not enabled"), std::string::npos);
}

// Each case traces to 44100 frames a second divided by the tick rate. With nothing written it is
// 960 ticks a second (44100 / 960 = 45.9375); bpm 150 at 480 ticks a beat is 1200 ticks a second,
// 36.75. A bpm written beside a tick rate or samples_per_tick leaves the rate alone.
TEST_F(SongCompilerTest, TempoSettingsGiveSamplesPerTick) {
    const struct Case {
        const char* song;
        double samplesPerTick;
    } cases[] = {
        {"", 45.9375},
        {"[song]\nticks_per_second = 1000", 44.1},
        {"[song]\nbpm = 120", 229.6875},  // 96 ticks per beat: 192 ticks per second
        {"[song]\nbpm = 150\nticks_per_beat = 480", 36.75},
        {"[song]\nsamples_per_tick = 0.1", 0.1},
        {"[song]\nticks_per_second = 1000\nbpm = 90", 44.1},  // bpm beside a tick rate: bars only
        {"[song]\nsamples_per_tick = 0.1\nbpm = 90", 0.1},
    };
    // EXPECT_EQ on doubles holds here because each expected value is exact in binary or is the
    // same division the compiler makes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        EXPECT_EQ(compile(c.song).report.samplesPerTick, c.samplesPerTick);
    }
}

// The report's bpm is 0 when the tempo is not given in beats, and beatsPerBar is 4 unless written,
// so a reader can still number bars.
TEST_F(SongCompilerTest, TheReportGivesTheMetreForPositionsInBars) {
    const struct Case {
        const char* song;
        double bpm;
        int beatsPerBar;
    } cases[] = {
        {"", 0.0, 4},
        {"[song]\nbpm = 96", 96.0, 4},
        {"[song]\nbpm = 140\nbeats_per_bar = 3", 140.0, 3},
        {"[song]\nticks_per_second = 1000\nbeats_per_bar = 7", 0.0, 7},  // no tempo in beats
        {"[song]\nticks_per_second = 960\nbpm = 240\nbeats_per_bar = 6", 240.0, 6},
        {"[song]\nbpm = 1", 1.0, 4},
        {"[song]\nbpm = 1000", 1000.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        const SongCompileReport report = compile(c.song).report;
        EXPECT_EQ(report.bpm, c.bpm);
        EXPECT_EQ(report.beatsPerBar, c.beatsPerBar);
    }
    // A zero beats_per_bar is refused, naming its key.
    EXPECT_NE(compileError("[song]\nbpm = 120\nbeats_per_bar = 0").find("song.beats_per_bar"), std::string::npos);
}

// The input list starts with the song itself and follows presets through their own use keys:
// mine.toml uses "lead", so the shipped lead.toml is listed though the song never names it.
TEST_F(SongCompilerTest, TheReportListsEveryFileTheSongWasMadeFrom) {
    writeFile("presets/mine.toml", "enabled = true\npolyphony = 2\n[patches.0]\nuse = \"lead\"\n");
    writeFile("part.mid", writeMidiFile({MidiWriteTrack{"A", {{0, 0x90, 60, 100}, {480, 0x80, 60, 0}}}}, 480, 500000));
    const CompiledSong song = compile(R"(
[channel.0]
use = "mine"
[channel.1]
use = "bass"
[[midi]]
file = "part.mid"
route = [{ track = 1, channel = 0 }]
)");
    const std::vector<std::string>& files = song.report.inputFiles;
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), path("song.toml"));
    const auto has = [&files](const std::string& file) {
        return std::find(files.begin(), files.end(), file) != files.end();
    };
    EXPECT_TRUE(has(path("presets/mine.toml")));
    EXPECT_TRUE(has(path("part.mid")));
    // Library paths are compared after lexically_normal, so the list must hold them in that
    // normalised form.
    EXPECT_TRUE(has((std::filesystem::path(DOZIVEDA_SOURCE_DIR "/presets") / "bass.toml").lexically_normal().string()));
    EXPECT_TRUE(has((std::filesystem::path(DOZIVEDA_SOURCE_DIR "/presets") / "lead.toml").lexically_normal().string()));
}

// organ.toml is found in the song's presets/ folder and glass.toml beside the song. The values
// stack from the preset file, through the song's [instrument] or [patch], to the channel's own
// keys, the later layer winning key by key.
TEST_F(SongCompilerTest, PresetsResolveFromTheSongFilesAndTheLibrary) {
    writeFile("presets/organ.toml", R"(
description = "an instrument preset file"
enabled = true
polyphony = 3
level = 0.5
[patches.0.oscillators.0]
waveform = "square"
level = 0.25
)");
    writeFile("glass.toml", R"(
[oscillators.0]
waveform = "triangle"
attack = 0.5
)");
    const CompiledSong song = compile(R"(
[instrument.church]
use = "organ"
volume = 0.9
[instrument.church.patches.0.oscillators.0]
level = 0.75

[patch.chime]
use = "glass"
[patch.chime.oscillators.1]
waveform = "pluck"

[channel.0]
use = "church"
polyphony = 5
[channel.0.patches.0.oscillators.0]
cutoff = 0.125
[channel.0.patches.2]
use = "chime"
[channel.0.patches.3]
use = "organ"

[channel.1]
use = "bass"
)");
    Player& player = load(song.image);
    const Channel& c = player.synth()->channels[0];
    EXPECT_EQ(c.enabled, 1);    // from the file
    EXPECT_EQ(c.polyphony, 5);  // the channel's own key wins
    EXPECT_EQ(c.volume, 0.9f);  // from the song's instrument
    EXPECT_EQ(c.level, 0.5f);
    // "square" is waveform 1 and "pluck" waveform 6.
    EXPECT_EQ(c.patches[0].oscillators[0].waveform, 1);
    EXPECT_EQ(c.patches[0].oscillators[0].level, 0.75f);    // instrument over file
    EXPECT_EQ(c.patches[0].oscillators[0].cutoff, 0.125f);  // channel over instrument
    EXPECT_EQ(c.patches[2].oscillators[0].attack, 0.5f);    // patch from a patch file
    EXPECT_EQ(c.patches[2].oscillators[1].waveform, 6);
    // A patch that uses an instrument preset takes that instrument's patch 0, with the file's
    // level 0.25, not the instrument.church level 0.75.
    EXPECT_EQ(c.patches[3].oscillators[0].waveform, 1);  // a patch takes an instrument's patch 0
    EXPECT_EQ(c.patches[3].oscillators[0].level, 0.25f);
    // A preset of the shipped library.
    const Channel& bass = player.synth()->channels[1];
    EXPECT_EQ(bass.enabled, 1);
    EXPECT_GT(bass.polyphony, 0);
    // Bit 0x01 of flags is "enabled", so the library's bass has its first oscillator on.
    EXPECT_NE(bass.patches[0].oscillators[0].flags & 1, 0);
}

// A song is never its own preset, nor is any other song text: the search passes
// over them to the next place, so a song named like a preset still gets the preset.
TEST_F(SongCompilerTest, SongsAreNeverTakenAsPresets) {
    const std::string usesPad = "[channel.0]\nuse = \"pad\"\nnotes = [[0, 96, \"C4\"]]\n";
    const std::string shippedPad = DOZIVEDA_SOURCE_DIR "/presets/pad.toml";
    writeFile("other/pad.toml", "[song]\ntitle = \"Another song\"\n" + usesPad);
    writeFile("other/ensemble.toml", "[channel.0]\nuse = \"ensemble\"\nnotes = [[0, 96, \"C4\"]]\n");
    const struct Case {
        const char* what;
        const char* file;  // compiled
        std::string text;
        const char* preset;  // the file the channel's preset comes from
    } cases[] = {
        {"a song saved under the preset's name", "pad.toml", usesPad, "pad"},
        {"another song named like the preset beside it", "other/song.toml", usesPad, "pad"},
        {"an arrangement saved under its preset's name", "other/ensemble.toml", "", "ensemble"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The third case has no text of its own: it compiles other/ensemble.toml as written before
        // the loop.
        if (!c.text.empty()) writeFile(c.file, c.text);
        // In the first case the song is written as pad.toml in the song folder itself, where a
        // search for "pad" would meet it first.
        const CompiledSong song = compileSongFile(path(c.file), options());
        const std::vector<std::string>& files = song.report.inputFiles;
        const std::string preset =
            (std::filesystem::path(DOZIVEDA_SOURCE_DIR "/presets") / (std::string(c.preset) + ".toml"))
                .lexically_normal()
                .string();
        // Each case must still end at the shipped preset file, whatever song texts lay in the way.
        EXPECT_NE(std::find(files.begin(), files.end(), preset), files.end()) << "the shipped preset is not used";
        EXPECT_EQ(load(song.image).synth()->channels[0].enabled, 1);
    }

    // Written as a path, a song is an error; searched for in vain, the songs passed
    // over are named.
    writeFile("other/mine.toml", "[song]\ntitle = \"Mine\"\n");
    const struct Failure {
        const char* what;
        std::string text;
        std::vector<std::string> want;
    } failures[] = {
        {"a path to a song",
         "[channel.0]\nuse = \"other/mine.toml\"\n",
         {"song.toml:2:7:", "channel.0.use", "other/mine.toml' is a song, not a preset"}},
        {"a path to the song itself", "[channel.0]\nuse = \"./song\"\n", {"song.toml:2:7:", "is a song, not a preset"}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        const std::string message = compileError(f.text);
        for (const std::string& part : f.want) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    // With other/ added as a preset folder, the search for "mine" meets other/mine.toml, a song;
    // the error must name it as passed over.
    SongCompileOptions songsOnly;
    songsOnly.presetDirs.push_back(path("other"));
    writeFile("song.toml", "[channel.0]\nuse = \"mine\"\n");
    try {
        compileSongFile(path("song.toml"), songsOnly);
        ADD_FAILURE() << "compiled";
    } catch (const SongCompileError& e) {
        EXPECT_NE(std::string(e.what()).find("passed over the song " + path("other/mine.toml")), std::string::npos)
            << e.what();
    }
}

// Three imports are traced: a route by track name, a route by MIDI channel with unmapped channels
// dropped, and a second import of the same file in tick timing with an offset.
TEST_F(SongCompilerTest, MidiFilesComeInThroughTheirRoutes) {
    // 480 ticks per quarter at 120 beats per minute: 960 MIDI ticks per second.
    MidiWriteTrack bass{"Bass", {{0, 0x90, 40, 100}, {480, 0x80, 40, 0}, {480, 0xE0, 0, 64}}};
    // Status 0x99 is a note-on on MIDI channel 10, the one the second route names; 0xB9 7 and 0xB9
    // 64 are controller moves there.
    MidiWriteTrack drums{"Drums", {{240, 0x99, 36, 110}, {240, 0xB9, 7, 90}, {300, 0x89, 36, 0}, {300, 0xB9, 64, 1}}};
    // MIDI channel 3 (status 0x92) has no route in the first import, so drop_unmapped leaves it
    // out; the second import takes it by track 3.
    MidiWriteTrack other{"Other", {{10, 0x92, 70, 10}, {20, 0x82, 70, 0}}};
    writeFile("song.mid", writeMidiFile({bass, drums, other}, 480, 500000));
    const CompiledSong song = compile(R"(
[song]
ticks_per_second = 1920
allow_silent_channels = true

[[midi]]
file = "song.mid"
drop_unmapped = true
route = [
  { track_name = "Bass", channel = 3 },
  { midi_channel = 10, channel = 5 },
]

[[midi]]
file = "song.mid"
timing = "ticks"
at = 1000
route = [{ track = 3, channel = 7 }]
)");
    const SongImageContents c = readSongImageContents(song.image);
    // Tempo timing: song ticks at 1920 per second are twice the MIDI ticks.
    EXPECT_EQ(noteOns(c, 3), (NoteOns{{0, 40, 100}}));
    // The note-off at MIDI tick 480 is half a second in, 960 song ticks at 1920 a second.
    EXPECT_EQ(noteOffs(c, 3), (TickValues{{960, 40}}));
    EXPECT_EQ(noteOns(c, 5), (NoteOns{{480, 36, 110}}));
    EXPECT_EQ(controllerMoves(c, 5, 7), (TickValues{{480, 90}}));
    EXPECT_TRUE(c.channels[2].noteOns.empty());  // dropped: no route
    // Tick timing: one MIDI tick per song tick, after the offset.
    EXPECT_EQ(noteOns(c, 7), (NoteOns{{1010, 70, 10}}));
    EXPECT_EQ(noteOffs(c, 7), (TickValues{{1020, 70}}));
    // First the two files' summaries (then the channels with notes that are not enabled).
    ASSERT_GE(song.report.notices.size(), 2u);
    // The bass track's pitch bend (0xE0) and the drums' controller 64 are not carried over but
    // counted in the first file's summary.
    EXPECT_NE(song.report.notices[0].find("1 pitch bend"), std::string::npos) << song.report.notices[0];
    EXPECT_NE(song.report.notices[0].find("controller above 33"), std::string::npos) << song.report.notices[0];
}

TEST_F(SongCompilerTest, GeneralMidiRoutesFoldTheLevelIntoTheVolumeAndTakeThePan) {
    // Channel 0 is fed by a gm route: its level (0.4) moves into its volume, the level
    // starts at the General MIDI default (controller value 100) and moves with volume
    // x expression; the first pan sets the pan. Channel 1 writes its own pan, which
    // holds. Channel 2 takes the same file the synth's way: controller 7 stays 7.
    MidiWriteTrack part{"Part",
                        {{0, 0xB0, 10, 32},
                         {0, 0xB1, 10, 127},
                         {0, 0xB2, 7, 90},
                         {0, 0x90, 60, 100},
                         {0, 0x91, 62, 100},
                         {0, 0x92, 64, 100},
                         {480, 0xB0, 7, 127},
                         {960, 0x80, 60, 0},
                         {960, 0x81, 62, 0},
                         {960, 0x82, 64, 0}}};
    writeFile("song.mid", writeMidiFile({part}, 480, 500000));
    const CompiledSong song = compile(R"(
[channel.0]
enabled = true
polyphony = 1
volume = 0.5
level = 0.4
[channel.1]
enabled = true
polyphony = 1
volume = 1
level = 1
pan = 0.25
[channel.2]
enabled = true
polyphony = 1
volume = 1
level = 1

[[midi]]
file = "song.mid"
drop_unmapped = true
route = [
  { midi_channel = 1, gm = true, channel = 0 },
  { midi_channel = 2, gm = true, channel = 1 },
  { midi_channel = 3, channel = 2 },
]
)");
    const Synth& synth = *load(song.image).synth();
    // The gm route folds the channel's level into its volume: 0.5 x 0.4 = 0.2.
    EXPECT_EQ(synth.channels[0].volume, 0.5f * 0.4f);
    // After the fold the level starts where a General MIDI volume of 100 would put it, through the
    // same scaleController the compiler uses.
    EXPECT_EQ(synth.channels[0].level, scaleController(100));
    EXPECT_EQ(synth.channels[0].pan, 0.25f);  // MIDI pan 32 of 128
    EXPECT_EQ(synth.channels[1].pan, 0.25f);  // written in the text: MIDI pan 127 does not move it
    EXPECT_EQ(synth.channels[2].volume, 1.0f);
    const SongImageContents c = readSongImageContents(song.image);
    // The MIDI volume move on the gm channel becomes a level move (controller 13); the MIDI and
    // song ticks match here, as both run at 960 a second.
    EXPECT_EQ(controllerMoves(c, 0, 13), (TickValues{{480, 127}}));
    // On the plain route controller 7 stays controller 7 and no level moves are made.
    EXPECT_EQ(controllerMoves(c, 2, 7), (TickValues{{0, 90}}));
    EXPECT_TRUE(controllerMoves(c, 2, 13).empty());
}

// Channels 0 and 3 have notes but no enabled key; channel 4 is enabled, so only the first two are
// named, first as an error and then, with allow_silent_channels, as a notice.
TEST_F(SongCompilerTest, NotesOnChannelsThatAreNotEnabledAreAnErrorUnlessAllowed) {
    const std::string notes = R"(
[channel.0]
notes = [[0, 10, 60]]
[channel.3]
notes = [[0, 10, 60]]
[channel.4]
enabled = true
polyphony = 1
notes = [[0, 10, 60]]
)";
    const std::string error = compileError(notes);
    EXPECT_NE(error.find("2 channels have notes but are not enabled: 0, 3"), std::string::npos) << error;
    EXPECT_NE(error.find("allow_silent_channels"), std::string::npos) << error;
    const CompiledSong song = compile("[song]\nallow_silent_channels = true\n" + notes);
    ASSERT_EQ(song.report.notices.size(), 1u);
    EXPECT_NE(song.report.notices[0].find("2 channels have notes but are not enabled: 0, 3"), std::string::npos);
}

// Notes at 0, 10 and 20 each last 100, so at tick 20 both voices are busy and one note is cut. The
// notes at 200 and 210 last 10 and never overlap, so they add nothing.
TEST_F(SongCompilerTest, NotesBeyondAChannelsVoicesAreCounted) {
    // Three notes at once on two voices: the third takes a voice from the first.
    const CompiledSong song = compile(R"(
[channel.0]
enabled = true
polyphony = 2
notes = [[0, 100, 60], [10, 100, 62], [20, 100, 64], [200, 10, 60], [210, 10, 62]]
)");
    ASSERT_EQ(song.report.notices.size(), 1u);
    EXPECT_NE(song.report.notices[0].find("channel 0: 1 note cut short (more than its 2 voices"), std::string::npos)
        << song.report.notices[0];
}

TEST_F(SongCompilerTest, MidiFilesTooLargeForAnImageAreTrimmedWhenAsked) {
    // 40,000 notes and 20,000 controller moves, a note every 10 MIDI ticks lasting
    // 15 (so two sound at once): 100,000 events for the 65,535 an image holds.
    MidiWriteTrack part{"Part", {}};
    for (uint32_t k = 0; k < 40000; ++k) {
        // Only even k move controller 7: 20,000 moves beside the 80,000 note-ons and note-offs.
        if (k % 2 == 0) part.events.push_back({10 * k, 0xB0, 7, uint8_t(k % 128)});
        // The notes alternate between 40 and 41, so the two that overlap (15 ticks long, 10 apart)
        // are on different keys.
        part.events.push_back({10 * k, 0x90, uint8_t(40 + k % 2), 100});
        part.events.push_back({10 * k + 15, 0x80, uint8_t(40 + k % 2), 0});
    }
    // Each note-off was pushed before the next note-on at a lower tick, so the events are put in
    // tick order; stable_sort keeps a tick's controller move before its note-on.
    std::stable_sort(part.events.begin(), part.events.end(),
                     [](const MidiWriteEvent& a, const MidiWriteEvent& b) { return a.tick < b.tick; });
    writeFile("song.mid", writeMidiFile({part}, 480, 500000));
    const std::string song = R"(
[song]
ticks_per_second = 960
[channel.0]
enabled = true
polyphony = 4
[[midi]]
file = "song.mid"
)";
    // Without trim_to_fit the oversized file is an error.
    EXPECT_NE(compileError(song).find("more than 65,535 events"), std::string::npos);

    const CompiledSong trimmed = compile(song + "trim_to_fit = true\n");
    const SongImageContents c = readSongImageContents(trimmed.image);
    // Trimming leaves out all controller moves first, then notes: 32,767 notes fill 65,534 events.
    EXPECT_LE(trimmed.report.events, 65535u);
    EXPECT_GT(trimmed.report.events, 65500u);
    EXPECT_TRUE(c.channels[0].controllers[7].empty());
    // Every note that starts also ends, by the end of the song.
    EXPECT_EQ(c.channels[0].noteOns.size(), c.channels[0].noteOffs.size());
    const uint32_t lastOn = c.channels[0].noteOns.back().tick;
    // A kept note whose note-off was cut still ends, within the 15 ticks a note lasts.
    EXPECT_LE(c.channels[0].noteOffs.back().tick, lastOn + 15);
    std::string notice;
    for (const std::string& n : trimmed.report.notices) {
        if (n.find("left out 20,000 controller moves") != std::string::npos) notice = n;
    }
    // If the last kept note starts at MIDI tick 327,660, that is 341.3 s at 960 ticks a second
    // both ways; the check reads the end by its start, 5:4.
    EXPECT_NE(notice.find("and the song ends at 5:4"), std::string::npos) << notice;
}

TEST_F(SongCompilerTest, TrimmingPassesOverStrayNoteOffsAndDatesTheEndInTheSong) {
    // 33,000 notes, a note-on every 10 MIDI ticks, and ten note-offs that end no note
    // (which take no room); read tick for tick at 960 song ticks a second, 100 s in.
    MidiWriteTrack part{"Part", {}};
    // These note-offs at tick 5 end no note, so they must not use up any of the 65,535 events.
    for (uint8_t k = 0; k < 10; ++k) part.events.push_back({5, 0x80, uint8_t(70 + k), 0});
    for (uint32_t k = 0; k < 33000; ++k) {
        part.events.push_back({10 * k + 10, 0x90, 40, 100});
        part.events.push_back({10 * k + 15, 0x80, 40, 0});
    }
    writeFile("song.mid", writeMidiFile({part}, 480, 500000));
    const CompiledSong trimmed = compile(R"(
[song]
ticks_per_second = 960
[channel.0]
enabled = true
[[midi]]
file = "song.mid"
timing = "ticks"
at = 96000
trim_to_fit = true
)");
    EXPECT_LE(trimmed.report.events, 65535u);
    EXPECT_GT(trimmed.report.events, 65500u);
    std::string notice;
    for (const std::string& n : trimmed.report.notices) {
        if (n.find("the song ends at") != std::string::npos) notice = n;
    }
    // The last note-on kept is the 32,767th, at MIDI tick 327,670: 423,670 song ticks.
    EXPECT_NE(notice.find("the song ends at 7:21.3"), std::string::npos) << notice;
}

// The same file is imported twice: once as 16-bit PCM, once with no encoding written.
TEST_F(SongCompilerTest, SamplesFromAudioFilesAreEncoded) {
    std::vector<int16_t> tone(2000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000.0 * std::sin(0.05 * double(i)));
    writeFile("tone.wav", pcmWav(tone, 11025));
    const CompiledSong song = compile(R"(
[[samples]]
file = "tone.wav"
encoding = "pcm16"
[[samples]]
file = "tone.wav"
)");
    const SongImageContents c = readSongImageContents(song.image);
    ASSERT_EQ(c.samples.size(), 2u);
    // PCM at the file's own rate: the samples as they are.
    EXPECT_EQ(c.samples[0].header[0], 1);
    EXPECT_EQ(c.samples[0].data.size(), tone.size() * 2);
    // Bytes 2 and 3 are the second sample, low byte first, so the PCM record holds the file's
    // samples unchanged.
    EXPECT_EQ(int16_t(c.samples[0].data[2] | c.samples[0].data[3] << 8), tone[1]);
    // GSM 6.10 at 11025 Hz by default: whole 65-byte blocks.
    EXPECT_EQ(c.samples[1].header[0], 0x31);
    EXPECT_EQ(c.samples[1].data.size() % 65, 0u);
}

// A SoundFont 2 file with one sample "Tone" of 100 points at sample point 10, loop
// 20..80, recorded at 22050 Hz with root note 69.
std::vector<uint8_t> tinySoundFont() {
    // Little-endian writers for 16 and 32 bits; the comma operator pushes the low byte first.
    auto u16 = [](std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
    // A RIFF chunk: four-byte id, 32-bit body size, then the body.
    auto chunk = [&](const char* id, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> out(id, id + 4);
        u32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // A LIST chunk's body starts with its four-byte type, then its chunks.
    auto list = [&](const char* type, const std::vector<std::vector<uint8_t>>& chunks) {
        std::vector<uint8_t> body(type, type + 4);
        for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
        return chunk("LIST", body);
    };
    // Version 2.1 for ifil, 200 silent 16-bit points for smpl, and the sample headers gathered
    // into shdr.
    std::vector<uint8_t> version, smpl(2 * 200, 0), shdr;
    u16(version, 2), u16(version, 1);
    // Each header is a 20-byte name padded with zeros, five 32-bit values, then the original
    // pitch, a pitch correction of 0, a sample link of 0 and sample type 1 (mono).
    auto header = [&](const char* name, std::vector<uint32_t> points, uint8_t root) {
        char text[20] = {};
        std::strncpy(text, name, 19);
        shdr.insert(shdr.end(), text, text + 20);
        for (uint32_t p : points) u32(shdr, p);
        shdr.insert(shdr.end(), {root, 0, 0, 0, 1, 0});
    };
    // Start 10, end 110, loop 30 to 90 and 22050 Hz, all in points of the smpl chunk; the "EOS"
    // header closes the list as SoundFont 2 files do.
    header("Tone", {10, 110, 30, 90, 22050}, 69);
    header("EOS", {0, 0, 0, 0, 0}, 0);
    std::vector<uint8_t> body = {'s', 'f', 'b', 'k'};
    for (const auto& l : {list("INFO", {chunk("ifil", version)}), list("sdta", {chunk("smpl", smpl)}),
                          list("pdta", {chunk("shdr", shdr)})}) {
        body.insert(body.end(), l.begin(), l.end());
    }
    return chunk("RIFF", body);
}

// The sample's values come from the file: loop points relative to its start (30 - 10 = 20, 90 - 10
// = 80), a looping mode, and a rate scale of 22050 / 440, about 50.11, from its root note 69.
TEST_F(SongCompilerTest, GmSamplesByNameTakeTheirRangeLoopAndPitch) {
    writeFile("gm.sf2", tinySoundFont());
    const CompiledSong song = compile(R"(
[song]
soundfont = "gm.sf2"
[channel.0.patches.0.oscillators.0]
gmSample = "Tone"
[channel.0.patches.0.oscillators.1]
gmSample = "Tone"
[channel.0.patches.0.oscillators.1.gmPlayer]
loopMode = "oneshot"
)");
    Player& player = load(song.image);
    const Oscillator& o = player.synth()->channels[0].patches[0].oscillators[0];
    // Naming a gmSample with no waveform written gives waveform 8.
    EXPECT_EQ(o.waveform, 8);
    EXPECT_GT(o.gmSampleOffset, 0);
    EXPECT_EQ(o.gmSampleLength, 200);
    EXPECT_EQ(o.gmPlayer.loopStart, 20);
    EXPECT_EQ(o.gmPlayer.loopEnd, 80);
    EXPECT_EQ(o.gmPlayer.loopMode, 1);
    // 22050 Hz at its own pitch on note 69: about 22050 / 440.
    EXPECT_NEAR(o.gmPlayer.rateScale, 22050.0 / 440.0, 0.01);
    // Keys written beside gmSample win.
    EXPECT_EQ(player.synth()->channels[0].patches[0].oscillators[1].gmPlayer.loopMode, 0);
}

TEST_F(SongCompilerTest, GmSampleNeedsTheGmWaveform) {
    writeFile("gm.sf2", tinySoundFont());
    writeFile("presets/saw-voice.toml",
              "enabled = true\npolyphony = 2\n[patches.0.oscillators.0]\nflags = [\"enabled\"]\nwaveform = \"saw\"\n");
    writeFile("presets/gm-voice.toml",
              "enabled = true\npolyphony = 2\n[patches.0.oscillators.0]\nflags = [\"enabled\"]\ngmSample = \"Tone\"\n");
    const std::string head = "[song]\nsoundfont = \"gm.sf2\"\n[channel.0]\n";
    const std::string osc = "[channel.0.patches.0.oscillators.0]\n";
    const struct Case {
        const char* name;
        std::string song;
        std::vector<std::string> error;  // parts of the message; empty: compiles
        int waveform;
    } cases[] = {
        {"over a preset's saw",
         head + "use = \"saw-voice\"\n" + osc + "gmSample = \"Tone\"\n",
         {"song.toml:6:", "gmSample", "waveform = \"saw\"", "saw-voice.toml:5:", "add waveform = \"gm\""},
         0},
        {"beside another waveform",
         head + osc + "waveform = \"pulse\"\ngmSample = \"Tone\"\n",
         {"song.toml:6:", "gmSample", "waveform = \"pulse\"", "song.toml:5:12)"},
         0},
        {"over a preset's saw, with the gm waveform",
         head + "use = \"saw-voice\"\n" + osc + "gmSample = \"Tone\"\nwaveform = \"gm\"\n",
         {},
         8},
        {"a saw laid over a preset's sample", head + "use = \"gm-voice\"\n" + osc + "waveform = \"saw\"\n", {}, 2},
        {"a preset's sample", head + "use = \"gm-voice\"\n", {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error.empty()) {
            const std::string message = compileError(c.song);
            for (const std::string& part : c.error) EXPECT_NE(message.find(part), std::string::npos) << message;
            continue;
        }
        const CompiledSong song = compile(c.song);
        EXPECT_EQ(load(song.image).synth()->channels[0].patches[0].oscillators[0].waveform, c.waveform);
    }
}

TEST_F(SongCompilerTest, SongsPlayingGmSamplesRecordTheirCollection) {
    writeFile("gm.sf2", tinySoundFont());
    const std::string playing = R"([song]
soundfont = "gm.sf2"
[channel.0]
enabled = true
polyphony = 1
[channel.0.patches.0.oscillators.0]
flags = ["enabled"]
gmSample = "Tone"
)";
    const CompiledSong song = compile(playing);
    const std::optional<GmCollectionStamp> stamp = stampGmCollectionFile(path("gm.sf2"));
    ASSERT_TRUE(stamp);
    // tinySoundFont() builds the same bytes each call, so its size is the stamped file's.
    EXPECT_EQ(stamp->fileBytes, tinySoundFont().size());
    EXPECT_EQ(readSongMetadata(song.image).gmCollection, stamp);
    EXPECT_EQ(song.report.gmCollection, path("gm.sf2"));
    // Decompiled, the song plays the sample by its offsets and keeps the stamp as
    // text; compiled again, it records the same collection.
    SongDecompileOptions decompile;
    decompile.source = "song.bin";
    decompile.sampleStem = "again";
    writeFile("again.toml", decompileSong(song.image, decompile).text);
    EXPECT_EQ(readSongMetadata(compileSongFile(path("again.toml"), options()).image).gmCollection, stamp);

    // Offsets written by hand, with no collection to name: nothing to record.
    const CompiledSong byHand = compile(
        "[channel.0]\nenabled = true\npolyphony = 1\n[channel.0.patches.0.oscillators.0]\nflags = "
        "[\"enabled\"]\nwaveform = \"gm\"\ngmSampleLength = 100\n");
    EXPECT_FALSE(readSongMetadata(byHand.image).gmCollection);
    // A sample nobody plays (the channel is off) uses no collection.
    const CompiledSong silent = compile(std::string(playing).replace(playing.find("enabled = true"), 14, ""));
    EXPECT_FALSE(readSongMetadata(silent.image).gmCollection);

    using Verdict = GmCollectionCheck::Verdict;
    // Same size, CRC differing in one bit: a different collection.
    const GmCollectionStamp other{stamp->fileBytes, stamp->crc32 ^ 1};
    const struct Case {
        const char* name;
        const CompiledSong* song;
        std::optional<GmCollectionStamp> inUse;
        Verdict want;
    } cases[] = {
        {"same collection", &song, stamp, Verdict::Same},
        {"another collection", &song, other, Verdict::Different},
        {"no collection", &song, std::nullopt, Verdict::NoCollection},
        {"not recorded", &byHand, stamp, Verdict::NotRecorded},
        {"not used", &silent, stamp, Verdict::NotUsed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GmCollectionCheck check = checkGmCollection(*load(c.song->image).synth(), c.song->image, c.inUse);
        EXPECT_EQ(check.verdict, c.want);
        // Only a song whose gm sample is never played reports that it uses no collection.
        EXPECT_EQ(check.usesCollection(), c.want != Verdict::NotUsed);
    }
}

// The gaps overflow the 256 entries, so the compiler must merge gaps and move events; the test
// measures each move against the tick written.
TEST_F(SongCompilerTest, TimingBeyond256GapsIsQuantisedWithTheLeastError) {
    // Controller 0 moves at triangular ticks: 300 distinct gaps 1..300. Notes on a
    // grid of 5000 ticks keep their one gap, far from the others.
    std::ostringstream text;
    text << "[song]\nticks_per_second = 1000\nallow_silent_channels = true\n[channel.0]\ncontrollers = [";
    uint32_t tick = 0;
    std::vector<uint32_t> wanted;
    // Tick k(k+1)/2 after the previous one: gaps 1, 2, 3 and so on to 300.
    for (uint32_t k = 1; k <= 300; ++k) {
        tick += k;
        wanted.push_back(tick);
        text << "[" << tick << ", 0, " << (k % 128) << "],";
    }
    text << "]\nnotes = [";
    // Notes 5000 long every 5000 ticks: each ends where the next starts, adding the single gap
    // 5000.
    for (uint32_t k = 0; k < 10; ++k) text << "[" << 5000 * (k + 1) << ", 5000, 60],";
    text << "]\n";
    const CompiledSong song = compile(text.str());
    const SongImageContents c = readSongImageContents(song.image);

    EXPECT_LE(song.report.deltaEntries, 256u);
    EXPECT_GT(song.report.movedEvents, 0u);
    ASSERT_GT(song.report.largestTimingErrorTicks, 0u);
    // At 1000 ticks a second a tick is 1 ms, so the two measures of the largest error agree.
    EXPECT_DOUBLE_EQ(song.report.largestTimingErrorMs, song.report.largestTimingErrorTicks * 1.0);  // 1 ms ticks
    uint32_t largest = 0;
    const auto& moves = c.channels[0].controllers[0];
    ASSERT_EQ(moves.size(), wanted.size());
    for (size_t k = 0; k < moves.size(); ++k) {
        largest = std::max(largest, uint32_t(std::abs(int64_t(moves[k].tick) - int64_t(wanted[k]))));
    }
    EXPECT_EQ(largest, song.report.largestTimingErrorTicks);
    // 300 gaps into 256 entries: each entry covers at most two neighbours, so the
    // error stays at one tick (errors do not pile up along the list).
    EXPECT_EQ(largest, 1u);
    for (size_t k = 0; k < 10; ++k) {
        // Notes stay exact, and each note-off lands 5000 after its note-on.
        EXPECT_EQ(c.channels[0].noteOns[k].tick, 5000 * (k + 1));
        EXPECT_EQ(c.channels[0].noteOffs[k].tick, 5000 * (k + 2));
    }
}

// The ```toml blocks of a guide in docs/, with whether each is marked as a fragment
// (an HTML comment "<!-- fragment: why -->" on the line before it).
struct GuideExample {
    // Counted from 1, as an editor shows it.
    int line;  // of the opening fence, from 1
    std::string text;
    bool fragment;
};

// Scans a Markdown file line by line. previous is the last non-empty line before a ```toml fence,
// so blank lines between a fragment comment and its fence do not hide it; it is cleared after each
// block so the comment marks one block only. An unclosed block runs to the end of the file.
std::vector<GuideExample> tomlExamples(const std::string& path) {
    std::ifstream in(path);
    std::vector<GuideExample> examples;
    std::string line;
    std::string previous;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line != "```toml") {
            if (!line.empty()) previous = line;
            continue;
        }
        GuideExample example{number, "", previous.rfind("<!-- fragment", 0) == 0};
        while (std::getline(in, line) && line != "```") {
            ++number;
            example.text += line + "\n";
        }
        // Counts the closing fence so later fences keep their true line numbers.
        ++number;
        examples.push_back(std::move(example));
        previous.clear();
    }
    return examples;
}

// Each whole example must compile with no notices, play some notes and render ten seconds with a
// peak above 1000 and below 32767.
TEST_F(SongCompilerTest, EveryExampleInTheGuidesCompilesAndSounds) {
    int whole = 0;
    int fragments = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DOZIVEDA_SOURCE_DIR "/docs")) {
        if (entry.path().extension() != ".md") continue;
        for (const GuideExample& example : tomlExamples(entry.path().string())) {
            SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(example.line));
            if (example.fragment) {
                ++fragments;
                continue;
            }
            ++whole;
            // Declared outside the try so the rest of the loop can use it; a compile error is a
            // failure for that example alone.
            CompiledSong song;
            try {
                song = compile(example.text);
            } catch (const SongCompileError& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            EXPECT_GT(song.report.notes, 0u) << "plays nothing";
            for (const std::string& notice : song.report.notices) ADD_FAILURE() << notice;
            // Heard, and within full scale: an example is also a model of levels.
            const std::vector<int16_t> pcm = fixtures::renderImage(song.image, 10 * 44100);
            int peak = 0;
            for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
            EXPECT_GT(peak, 1000) << "nearly silent";
            EXPECT_LT(peak, 32767) << "reaches full scale";
        }
    }
    // The guide's complete example and its sections' examples, and the fragments that
    // need files; a scanner that finds nothing must not pass.
    EXPECT_GE(whole, 4);
    EXPECT_GE(fragments, 1);
}

// Each case must fail with a message holding every listed part: the file and line (and column
// where given) of the key that is wrong, its dotted name, and a hint. Errors inside presets name
// the preset file, not the song.
TEST_F(SongCompilerTest, BrokenSongsNameFileLineAndKey) {
    writeFile("presets/broken.toml", "enabled = true\n[patches.0.oscillators.0]\nwaveform = \"zigzag\"\n");
    writeFile("presets/loop-a.toml", "use = \"loop-b\"\n");
    // loop-a and loop-b use each other, which must end in an error rather than endless nesting.
    writeFile("presets/loop-b.toml", "use = \"loop-a\"\n");
    writeFile("presets/upside-down.toml", "description = \"\"\nrange = [\"C3\", \"C1\"]\n");
    writeFile("presets/h-range.toml", "range = [\"H1\", \"C3\"]\n");
    const struct Case {
        const char* name;
        const char* song;
        std::vector<std::string> want;  // parts of the message
    } cases[] = {
        {"syntax", "[channel.0\nenabled = true\n", {"song.toml:1:", "expected"}},
        {"unknown section", "[channels.0]\n", {"song.toml:1:2:", "channels", "unknown section"}},
        {"unknown key", "[channel.0]\npolyphonie = 2\n", {"song.toml:2:1:", "channel.0.polyphonie", "unknown key"}},
        {"wrong type", "[channel.0]\npolyphony = \"four\"\n", {"song.toml:2:13:", "channel.0.polyphony", "integer"}},
        {"float as int", "[channel.0]\npolyphony = 4.0\n", {"song.toml:2:", "channel.0.polyphony", "integer"}},
        {"unknown waveform",
         "[channel.1.patches.0.oscillators.0]\nwaveform = \"sawtooth\"\n",
         {"song.toml:2:12:", "channel.1.patches.0.oscillators.0.waveform", "unknown waveform 'sawtooth'", "saw"}},
        {"unknown flag",
         "[channel.1.patches.0.oscillators.0]\nflags = [\"enabled\", \"sub4\"]\n",
         {"song.toml:2:", "flags", "unknown flag 'sub4'"}},
        {"channel out of range", "[channel.16]\nenabled = true\n", {"song.toml:1:10:", "channel.16", "0 to 15"}},
        {"patch out of range", "[channel.0.patches.8]\n", {"song.toml:1:", "channel.0.patches.8", "0 to 7"}},
        {"too many octaves",
         "[channel.0]\noctavePatch = [0,0,0,0,0,0,0,0,0,0,0,0,0]\n",
         {"song.toml:2:", "octavePatch", "at most 12"}},
        {"mask channel", "[bus.0]\nsendMask = [16]\n", {"song.toml:2:", "bus.0.sendMask", "0 to 15"}},
        {"float out of range", "[channel.0]\npan = 1e39\n", {"song.toml:2:", "channel.0.pan", "float range"}},
        {"bad bit pattern", "[channel.0]\npan = \"0x12\"\n", {"song.toml:2:", "channel.0.pan", "8 hex digits"}},
        {"missing sample file",
         "[[samples]]\nfile = \"nope.wav\"\n",
         {"song.toml:2:8:", "samples[0].file", "nope.wav"}},
        {"missing record file", "[[samples]]\nrecord = \"nope.wav\"\n", {"song.toml:2:", "samples[0].record"}},
        {"unknown sample name",
         "[channel.0.patches.0.oscillators.0.bankPlayer]\nbankIndex = \"voice\"\n",
         {"song.toml:2:", "bankIndex", "no sample named 'voice'"}},
        {"missing MIDI file", "[[midi]]\nfile = \"nope.mid\"\n", {"song.toml:2:", "midi[0].file", "nope.mid"}},
        {"unknown preset",
         "[channel.2]\nuse = \"tuba\"\n",
         {"song.toml:2:7:", "channel.2.use", "no instrument named 'tuba'"}},
        {"error inside a preset",
         "[channel.2]\nuse = \"broken\"\n",
         {"broken.toml:3:12:", "waveform", "unknown waveform 'zigzag'"}},
        {"preset cycle", "[channel.2]\nuse = \"loop-a\"\n", {"uses itself"}},
        {"preset range upside down",
         "[channel.2]\nuse = \"upside-down\"\n",
         {"upside-down.toml:2:", "range", "lowest note comes first"}},
        {"preset range with a bad note", "[channel.2]\nuse = \"h-range\"\n", {"h-range.toml:1:", "'H1'"}},
        {"use on a bus", "[bus.1]\nuse = \"bass\"\n", {"song.toml:2:", "bus.1.use"}},
        {"tempo twice", "[song]\nsamples_per_tick = 40\nticks_per_second = 960\n", {"song.toml:1:", "tempo once"}},
        {"ticks per beat beside a tick rate",
         "[song]\nbpm = 120\nticks_per_beat = 480\nticks_per_second = 960\n",
         {"song.toml:3:18:", "song.ticks_per_beat", "ticks_per_second gives already"}},
        // Beyond 1 to 1000 a tempo is a slip: 1e9 would put every event on frame 0.
        {"tempo far too fast", "[song]\nbpm = 1e9\n", {"song.toml:2:7:", "song.bpm", "1e+09 is outside 1 to 1000"}},
        {"tempo too fast", "[song]\nbpm = 1000.5\n", {"song.toml:2:7:", "song.bpm", "outside 1 to 1000"}},
        {"tempo too slow", "[song]\nbpm = 0.5\n", {"song.toml:2:7:", "song.bpm", "outside 1 to 1000"}},
        {"tempo as a bar count", "[song]\nticks_per_second = 960\nbpm = 1e300\n", {"song.toml:3:7:", "song.bpm"}},
        {"bad note name",
         "[channel.0]\nnotes = [[0, 10, \"H4\", 100]]\n",
         {"song.toml:2:", "channel.0.notes[0]", "'H4'"}},
        {"note too long", "[channel.0]\nnotes = [[0, 10, 60, 100, 5]]\n", {"song.toml:2:", "channel.0.notes[0]"}},
        {"zero length", "[channel.0]\nnotes = [[0, 0, 60]]\n", {"song.toml:2:", "channel.0.notes[0]", "1 to"}},
        {"unknown controller",
         "[channel.0]\ncontrollers = [[0, \"cutoff\", 10]]\n",
         {"song.toml:2:", "unknown controller 'cutoff'", "osc0.cutoff"}},
        {"bad sequence token",
         "[[channel.0.sequence]]\nstep = 10\nnotes = \"C4 X9 .\"\n",
         {"song.toml:3:9:", "channel.0.sequence[0].notes", "token 2 'X9'"}},
        {"sequence without step",
         "[[channel.0.sequence]]\nnotes = \"C4\"\n",
         {"song.toml:1:", "step", "such as step = 48"}},
        {"too many events",
         "[[channel.0.sequence]]\nstep = 1\nrepeat = 40000\nnotes = \"C4\"\n",
         {"song.toml:4:", "65,535 events"}},
        {"past the last frame",
         "[song]\nsamples_per_tick = 1000\n[channel.0]\nnotes = [[4000000, 1, 60]]\n",
         {"song.toml:4:", "2^31 frames"}},
        // A newcomer's slips: the expected shape, and the nearest known name.
        {"misspelt key",
         "[channel.0.patches.0.oscillators.0]\ncutof = 0.5\n",
         {"song.toml:2:1:", "oscillators.0.cutof", "did you mean 'cutoff'?"}},
        {"misspelt section", "[chanel.0]\n", {"song.toml:1:2:", "did you mean 'channel'?"}},
        {"misspelt song key", "[song]\nbmp = 120\n", {"song.toml:2:1:", "song.bmp", "did you mean 'bpm'?"}},
        {"tempo", "[song]\ntempo = 120\n", {"song.toml:2:1:", "song.tempo", "`bpm`"}},
        {"misspelt sequence key",
         "[[channel.0.sequence]]\nsteps = 48\nnotes = \"C4\"\n",
         {"song.toml:2:1:", "sequence[0].steps", "did you mean 'step'?"}},
        {"misspelt waveform",
         "[channel.0.patches.0.oscillators.0]\nwaveform = \"sqare\"\n",
         {"song.toml:2:12:", "did you mean 'square'?"}},
        {"misspelt flag",
         "[channel.0.patches.0.oscillators.0]\nflags = [\"enable\"]\n",
         {"song.toml:2:", "did you mean 'enabled'?"}},
        {"misspelt controller",
         "[channel.0]\ncontrollers = [[0, \"osc0.cutof\", 10]]\n",
         {"song.toml:2:", "did you mean 'osc0.cutoff'?", "the controller of [tick, controller, value]"}},
        {"misspelt preset", "[channel.2]\nuse = \"bas\"\n", {"song.toml:2:7:", "did you mean 'bass'?"}},
        {"misspelt song instrument",
         "[instrument.warm_bass]\nuse = \"bass\"\n[channel.2]\nuse = \"warmbass\"\n",
         {"song.toml:4:7:", "did you mean 'warm_bass'?"}},
        {"oscillator key on the channel",
         "[channel.3]\ncutoff = 0.2\n",
         {"song.toml:2:1:", "channel.3.cutoff", "it belongs in [channel.3.patches.0.oscillators.0]"}},
        {"notes as a string",
         "[channel.0]\nnotes = \"C4 E4\"\n",
         {"song.toml:2:9:", "channel.0.notes", "[tick, length, note, velocity]", "[[channel.N.sequence]]"}},
        {"one note without the outer list",
         "[channel.0]\nnotes = [0, 96, \"C4\", 100]\n",
         {"song.toml:2:", "channel.0.notes", "each event is a list of its own"}},
        {"length and note swapped",
         "[channel.0]\nnotes = [[0, \"C4\", 96, 100]]\n",
         {"song.toml:2:", "channel.0.notes[0]", "the length of [tick, length, note, velocity]"}},
        {"note with too few values",
         "[channel.0]\nnotes = [[0, \"C4\"]]\n",
         {"song.toml:2:", "expected [tick, length, note, velocity], such as [0, 96, \"C4\", 100]"}},
        {"sequence in single brackets",
         "[channel.0.sequence]\nstep = 48\nnotes = \"C4\"\n",
         {"song.toml:1:", "[[channel.0.sequence]]"}},
        {"sweep without its end",
         "[[channel.0.sweep]]\ncontroller = \"osc0.cutoff\"\nfrom = 1\n",
         {"song.toml:1:", "channel.0.sweep[0]", "needs `to`", "from = 20, to = 110, length = 1536"}},
    };
    // Each case runs alone, compiled as song.toml by compileError.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = compileError(c.song);
        // An empty message means the song compiled, so the case stops there. In "past the last
        // frame", 4,000,000 ticks at 1000 frames a tick are 4e9 frames, past 2^31; in "too many
        // events", 40,000 repeats of one note are 80,000 events.
        ASSERT_FALSE(message.empty()) << "compiled";
        for (const std::string& part : c.want) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace doziveda
