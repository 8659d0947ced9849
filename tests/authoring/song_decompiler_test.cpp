// The song decompiler: an image decompiled and compiled again carries every
// parameter bit for bit, every event list tick for tick, every sample record byte
// for byte, and renders the same output; a song text compiled and decompiled gives
// back the same values.
#include "authoring/song_decompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <tuple>

#include "authoring/param_encoding.h"
#include "authoring/param_names.h"
#include "authoring/sample_record_file.h"
#include "authoring/song_text_reader.h"
#include "authoring/song_writer.h"
#include "loading/builtin_song.h"
#include "song/param_image.h"
#include "song_text_fixture.h"
#include "support/song_fixtures.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

// Every registered parameter's path and bit pattern, in the loader's order.
std::vector<std::pair<std::string, uint32_t>> paramBits(Synth& synth) {
    // Collects one list per synth so expectSameSong can compare two synths entry by entry;
    // forEachParam's visiting order is what pairs the entries.
    std::vector<std::pair<std::string, uint32_t>> all;
    forEachParam(synth, [&](const ParamField& f) {
        // An int field is taken as its 32-bit pattern and a float through floatBits, so -0.0 and
        // NaN payloads compare exactly rather than by value.
        all.emplace_back(f.path, f.intValue != nullptr ? static_cast<uint32_t>(*f.intValue) : floatBits(*f.floatValue));
    });
    return all;
}

// The lists as the dispatcher reads them: notes, velocities and values by their
// low 7 bits.
using Lists = std::vector<std::tuple<int, int, uint32_t, int, int>>;  // channel, list, tick, data, velocity

// Flattens every channel into (channel, list, tick, data, velocity) tuples. List 0 holds note-ons,
// 1 note-offs and 2 plus the controller number the controllers, so controller 5 lands in list 7.
// Comparing whole vectors checks the order within each list as well as its content.
Lists eventLists(const SongImageContents& c) {
    Lists lists;
    for (int ch = 0; ch < SongImageContents::kChannels; ++ch) {
        // Each note, value and velocity is masked to its low 7 bits, so bits above them that the
        // dispatcher drops cannot make two otherwise equal lists differ.
        for (const auto& e : c.channels[ch].noteOns)
            lists.emplace_back(ch, 0, e.tick, e.note & 0x7F, e.velocity & 0x7F);
        for (const auto& e : c.channels[ch].noteOffs) lists.emplace_back(ch, 1, e.tick, e.value & 0x7F, 0);
        // Controllers are walked by number up to kControllers, and each gets its own list id.
        for (int cc = 0; cc < SongImageContents::kControllers; ++cc) {
            for (const auto& e : c.channels[ch].controllers[cc])
                lists.emplace_back(ch, 2 + cc, e.tick, e.value & 0x7F, 0);
        }
    }
    return lists;
}

class SongDecompilerTest : public SongTextTest {
protected:
    // Decompiles into the scratch folder (text, record files, MIDI file) and
    // compiles the text again.
    std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& image, bool midi, DecompiledSong* out = nullptr) {
        SongDecompileOptions options;
        options.source = "the test image";
        options.sampleStem = "song";
        if (midi) options.midiFile = "song.mid";
        DecompiledSong song = decompileSong(image, options);
        // The record files and the MIDI file must exist in the scratch folder before compile runs,
        // because the text only names them and the compiler reads them from there.
        for (const auto& sample : song.samples) writeFile(sample.name, sample.bytes);
        if (midi) writeFile("song.mid", song.midi);
        std::vector<uint8_t> compiled = compile(song.text).image;
        // Moved out only after compile has used song.text.
        if (out != nullptr) *out = std::move(song);
        return compiled;
    }

    // Both images hold the same parameters, events and samples.
    void expectSameSong(const std::vector<uint8_t>& original, const std::vector<uint8_t>& again) {
        // Each image goes through a real Player load, so the comparison sees parameters as the
        // loader decodes them, not as the writer held them.
        Player a;
        a.load(original.data(), original.size(), {});
        Player b;
        b.load(again.data(), again.size(), {});
        const auto want = paramBits(*a.synth());
        const auto got = paramBits(*b.synth());
        // A count mismatch stops the test here because the index loop below assumes that both
        // lists pair up.
        ASSERT_EQ(want.size(), got.size());
        // The path is streamed on failure, so a mismatch names the parameter.
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
        const SongImageContents x = readSongImageContents(original);
        const SongImageContents y = readSongImageContents(again);
        // Checks the value narrowed to float by its bits, then the value as stored, so a change
        // below float precision still fails the second check.
        EXPECT_EQ(floatBits(float(x.samplesPerTick)), floatBits(float(y.samplesPerTick)));
        EXPECT_EQ(x.samplesPerTick, y.samplesPerTick);
        EXPECT_EQ(eventLists(x), eventLists(y));
        // Samples are matched by index; the header and the data are each compared byte for byte,
        // with a 1-based sample number in the message.
        ASSERT_EQ(x.samples.size(), y.samples.size());
        for (size_t i = 0; i < x.samples.size(); ++i) {
            EXPECT_EQ(x.samples[i].header, y.samples[i].header) << "sample " << i + 1;
            EXPECT_EQ(x.samples[i].data, y.samples[i].data) << "sample " << i + 1;
        }
    }
};

// Each bit pattern goes through floatText, a TOML parse and readFloatBits, and must come back
// identical.
TEST(FloatText, ReadsBackToTheSameBits) {
    // The fixed patterns cover both zeros, the largest finite float, the smallest subnormal and
    // normal values, both infinities, and NaNs with sign and payload bits, plus ordinary values.
    std::vector<uint32_t> patterns = {
        floatBits(0.0f),   floatBits(-0.0f),           floatBits(1.0f),       floatBits(0.1f), floatBits(1e10f), floatBits(3.4028235e38f),
        floatBits(1e-45f), floatBits(1.17549435e-38f), 0x7F800000u,        0xFF800000u,  0x7FC00000u,   0xFFC00001u,
        0x7F800001u,    floatBits(45.9375f),        floatBits(168.56131f),
    };
    // A fixed seed and a linear congruential step add 20000 pseudo-random patterns that are the
    // same on every run and spread over all exponents and signs.
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        patterns.push_back(state);
    }
    for (uint32_t bits : patterns) {
        // The text is wrapped as "x = ..." so it is parsed as a TOML value, just as a song file
        // would hold it.
        const std::string text = floatText(floatFromBits(bits));
        const toml::table table = toml::parse("x = " + text);
        EXPECT_EQ(floatBits(readFloatBits(*table.get("x"), "x")), bits) << text;
    }
    // Ordinary values get a short decimal with ".0" on whole numbers, while a NaN with a payload
    // becomes a quoted hex string of its bits.
    EXPECT_EQ(floatText(1.0f), "1.0");
    EXPECT_EQ(floatText(-0.0f), "-0.0");
    EXPECT_EQ(floatText(0.1f), "0.1");
    EXPECT_EQ(floatText(floatFromBits(0x7FC00001u)), "\"0x7fc00001\"");
    // doubleText prints exact binary fractions in full: 44100 / 1024 is exactly 43.06640625.
    EXPECT_EQ(doubleText(45.9375), "45.9375");
    EXPECT_EQ(doubleText(44100.0 / 1024.0), "43.06640625");
}

// A song image whose parameter buckets use every width (ints 0 to 4, floats 0, 1,
// 2 and 4, with NaN payloads, -0.0, infinities and subnormals), events the notes
// of which pair and do not pair, a velocity-0 note-on, and odd-sized records.
std::vector<uint8_t> everyWidthImage() {
    // The map gives each (tag, kind, position) bucket its order of first appearance among buckets
    // of the same kind, plus a running index j of its fields. The first int bucket and the first
    // float bucket get category 0 and stay all zero.
    SongWriter writer;
    std::map<std::tuple<uint32_t, ParamKind, uint32_t>, std::pair<int, uint32_t>> buckets;
    int ordinal[2] = {0, 0};
    forEachParam(writer.synth(), [&](const ParamField& f) {
        const int kind = f.kind == ParamKind::Int ? 0 : 1;
        // try_emplace inserts only for a bucket's first field, so fresh is true once per bucket
        // and the ordinal advances once.
        auto [entry, fresh] = buckets.try_emplace(std::make_tuple(f.tag, f.kind, f.position), ordinal[kind], 0u);
        if (fresh) ++ordinal[kind];
        const int category = entry->second.first;
        const uint32_t j = entry->second.second++;
        if (f.kind == ParamKind::Int) {
            // category % 5 gives each bucket one value class: zero, int8, int16, unsigned 24-bit,
            // or full 32-bit. For example, the int bucket with ordinal 7 gets 7 % 5 = 2 and the
            // int16 values j * 1237 + 300.
            const int32_t values[5] = {0, static_cast<int8_t>(j * 37 + 1), static_cast<int16_t>(j * 1237 + 300),
                                       static_cast<int32_t>((j * 104729 + 40000) & 0xFFFFFF),
                                       static_cast<int32_t>(j * 2654435761u + 0x80000000u)};
            *f.intValue = values[category % 5];
        } else {
            uint32_t bits = 0;
            // Category 0 leaves the bits at 0. Category 1 follows a base-plus-step progression,
            // category 2 takes values a half float holds exactly, and category 3 alternates
            // kSpecial entries with j * 0.1.
            switch (category % 4) {
                case 1: bits = floatBits(-1.5f + static_cast<float>(j * 7 % 256) * 0.0123f); break;
                case 2: {
                    static const uint16_t kSpecial[] = {0x8000, 0x7E01, 0x7C00, 0x0001};  // -0, NaN, inf, subnormal
                    bits = floatBits(
                        halfToFloat(j % 4 == 1 ? kSpecial[j / 4 % 4] : static_cast<uint16_t>(j * 2654 + 0x1234)));
                    break;
                }
                case 3: {
                    const uint32_t kSpecial[] = {0x7FC00001u, floatBits(-0.0f), 0xFF800000u, floatBits(1e-40f)};
                    // Even j take kSpecial[j / 2 % 4], so j = 0, 2, 4 and 6 give its four entries;
                    // odd j take j * 0.1.
                    bits = j % 2 == 0 ? kSpecial[j / 2 % 4] : floatBits(static_cast<float>(j) * 0.1f);
                    break;
                }
            }
            *f.floatValue = floatFromBits(bits);
        }
    });
    // What the loader checks: voice counts, octave patches, bank numbers.
    Synth& synth = writer.synth();
    // These overwrite values set above with ones the loader accepts: polyphony 0 to 8, octave
    // patches 0 to 7, waveforms 0 to 9 and bank indexes 0 to 2.
    for (int c = 0; c < Synth::kChannels; ++c) {
        synth.channels[c].polyphony = c % 9;
        for (int k = 0; k < Channel::kOctaves; ++k) synth.channels[c].octavePatch[k] = (c + k) % 8;
        for (Patch& patch : synth.channels[c].patches) {
            for (Oscillator& oscillator : patch.oscillators) {
                oscillator.waveform = c % 10;
                oscillator.bankPlayer.bankIndex = c % 3;
            }
        }
    }
    // 44100 / 1023 is a samples-per-tick value with many significant digits, so the text has to
    // carry it at full double precision.
    writer.setSamplesPerTick(44100.0 / 1023.0);
    writer.addNote(0, 0, 10, 60, 100);
    writer.addNote(0, 5, 15, 60, 90);  // overlapping the same note: pairs in order
    writer.addController(0, 5, 2, 10);
    writer.addController(0, 5, 0, 11);
    writer.addController(0, 5, 2, 12);
    writer.addNoteOn(1, 0, 60, 100);  // offs in the opposite order: no pairing
    writer.addNoteOn(1, 1, 62, 100);
    writer.addNoteOff(1, 5, 62);
    writer.addNoteOff(1, 5, 60);
    writer.addNoteOn(2, 3, 64, 0);  // velocity 0: a note-off in a note-on list
    writer.addNoteOn(3, 100, 127, 127);
    // Five PCM values, including both int16 extremes, at a rate of 11025.
    writer.addPcm16Sample(std::vector<int16_t>{1, -2, 3, -32768, 32767}, 11025);
    // A 3-byte header and 5 data bytes, both odd sizes, stored as given.
    writer.addSampleRecord({0x31, 0x00, 0x01}, {1, 2, 3, 4, 5});
    return writer.write();
}

// Runs the same image twice, with the events once in the text and once in a MIDI file; both runs
// must reload to the same parameters, events and samples.
TEST_F(SongDecompilerTest, ImagesUsingEveryWidthComeBackExactly) {
    const std::vector<uint8_t> image = everyWidthImage();
    for (bool midi : {false, true}) {
        SCOPED_TRACE(midi ? "events in a MIDI file" : "events in the text");
        DecompiledSong song;
        const std::vector<uint8_t> again = roundTrip(image, midi, &song);
        expectSameSong(image, again);
        // Channel 0's notes pair; channel 1's cannot; channel 2 keeps its events in
        // the text even beside a MIDI file.
        if (!midi) {
            // Paired notes are written as [start tick, length, note name, velocity], with note 60
            // named C4.
            EXPECT_NE(song.text.find("notes = [\n  [0, 10, \"C4\", 100],\n  [5, 15, \"C4\", 90],\n]"),
                      std::string::npos);
            // Channel 1's offs cannot pair with its ons, so they stay as [tick, name] entries in a
            // note_off list, in the order they were added.
            EXPECT_NE(song.text.find("note_off = [\n  [5, \"D4\"],\n  [5, \"C4\"],\n]"), std::string::npos);
        } else {
            // With a MIDI file there is exactly one notice, and it names channel 2, whose
            // velocity-0 note-on stays in the text.
            ASSERT_EQ(song.notices.size(), 1u);
            EXPECT_NE(song.notices[0].find("channel 2"), std::string::npos);
        }
    }
}

// Checks rendered output rather than parameter bits, so any change that alters the sound over
// 66150 frames fails.
TEST_F(SongDecompilerTest, SongsComeBackRenderingTheSameBytes) {
    SongWriter writer = fixtures::sawSong(0);
    Channel& lead = writer.synth().channels[4];
    lead.enabled = 1;
    lead.polyphony = 3;
    lead.pan = 0.7f;
    lead.volume = 1.0f;
    lead.level = 0.5f;
    Oscillator& pulse = lead.patches[0].oscillators[0];
    // Gives channel 4 a configured oscillator with filter, envelope and delay, so many parameters
    // shape the render.
    pulse.flags = kFlagEnabled | kFlagSub2 | kFlagFilterFollowsAmplitude;
    pulse.waveform = 4;
    pulse.pulseWidth = 0.3f;
    pulse.filterMode = 2;
    pulse.cutoff = 0.3f;
    pulse.resonance = 0.5f;
    pulse.attack = 0.8f;
    pulse.decay = 0.4f;
    pulse.sustain = 0.5f;
    pulse.release = 0.6f;
    pulse.level = 0.4f;
    lead.delay.enabled = 1;
    lead.delay.time = 0.1f;
    lead.delay.feedback = 0.4f;
    lead.delay.mix = 0.5f;
    // The tempo is set in ticks per second rather than samples per tick, so the value derived from
    // it must survive the text round trip.
    writer.setTicksPerSecond(1000.0);
    for (int i = 0; i < 12; ++i) {
        // Channel 0's notes start 100 ticks apart and last 150, so each one overlaps the next.
        // Channel 4's notes last 40 ticks of their 50-tick spacing, and its controller 2 rises in
        // steps of 10 every 25 ticks.
        writer.addNote(0, 100 * i, 150, 48 + 3 * i, 60 + 5 * i);
        writer.addNote(4, 50 * i, 40, 72 - i, 100);
        writer.addController(4, 25 * i, 2, 10 * i);
    }
    writer.addController(0, 600, 1, 127);  // mono legato from here
    const std::vector<uint8_t> image = writer.write();
    const std::vector<int16_t> want = fixtures::renderImage(image, 66150);
    for (bool midi : {false, true}) {
        SCOPED_TRACE(midi ? "events in a MIDI file" : "events in the text");
        const std::vector<uint8_t> again = roundTrip(image, midi);
        // The PCM vectors are compared with == inside EXPECT_TRUE, so a failure reports only that
        // they differ, not the whole buffer.
        EXPECT_TRUE(fixtures::renderImage(again, 66150) == want);
    }
}

// The built-in song must reload with identical contents and render the same 441000 frames after a
// round trip through text.
TEST_F(SongDecompilerTest, TheBuiltInSongComesBack) {
    const std::vector<uint8_t> image = builtinSongImage();
    const std::vector<uint8_t> again = roundTrip(image, false);
    expectSameSong(image, again);
    EXPECT_TRUE(fixtures::renderImage(again, 441000) == fixtures::renderImage(image, 441000));
}

// A song written the way the decompiler writes: compiled and decompiled, the same
// keys and values come back.
TEST_F(SongDecompilerTest, CompileThenDecompileGivesTheSameValues) {
    // The record file named in [[samples]] is written first, because compile reads it from the
    // scratch folder; its header and data bytes are wrapped as given.
    writeFile("song-sample-01.wav",
              wrapSampleRecord(std::vector<uint8_t>{1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0, 0, 0},
                               std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    const std::string text = R"(
[song]
samples_per_tick = 43.06640625
allow_silent_channels = true

[[samples]]
name = "sample1"
record = "song-sample-01.wav"

[channel.2]
enabled = true
polyphony = 4
octavePatch = [0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0]
pan = 0.3
volume = 1.0
level = 0.8
notes = [
  [0, 480, "C4", 100],
  [480, 240, "E4", 90],
  [480, 240, "G#4", 90],
]
controllers = [
  [0, 0, 5],
  [0, "osc0.cutoff", 64],
  [960, "bus1.reverbGate", 0],
]

[channel.2.patches.0.oscillators.0]
flags = ["enabled", "sub2", "vibrato", 512]
waveform = "saw"
transpose = 12
vibratoShape = "random"
vibratoRate = 300
filterMode = "lowpass24"
pulseWidth = -0.0
resonance = 0.3
cutoff = 0.55
attack = 0.7
level = 0.5
vibratoDepth = "0x7fc00005"

[channel.2.patches.1.oscillators.0]
flags = ["enabled"]
waveform = "sample"
level = 0.25

[channel.2.patches.1.oscillators.0.bankPlayer]
loopEnd = 3
loopMode = "pingpong"
bankIndex = "sample1"
rateScale = 42.140625

[channel.2.distortion]
enabled = true
curve = "cubic"

[channel.5]
note_on = [
  [0, "C-1", 0],
]

[bus.1]
sendMask = [2, 5]
level = 0.5

[bus.1.reverbLeft]
enabled = true
mix = 0.25
roomSize = inf
)";
    const CompiledSong compiled = compile(text);
    SongDecompileOptions options;
    options.source = "song.bin";
    options.sampleStem = "song";
    const DecompiledSong back = decompileSong(compiled.image, options);
    // Same tables, keys and values; comments aside. NaN never equals itself, so the
    // one NaN is compared as text.
    EXPECT_NE(back.text.find("vibratoDepth = \"0x7fc00005\""), std::string::npos);
    // Parses a text and drops vibratoDepth from channel 2's oscillator 0, whose NaN would make the
    // table comparison fail.
    auto parse = [](const std::string& t) {
        toml::table table = toml::parse(t);
        table["channel"]["2"]["patches"]["0"]["oscillators"]["0"].as_table()->erase("vibratoDepth");
        return table;
    };
    EXPECT_TRUE(parse(back.text) == parse(text)) << back.text;
    ASSERT_EQ(back.samples.size(), 1u);
    std::ifstream file(path("song-sample-01.wav"), std::ios::binary);
    EXPECT_EQ(back.samples[0].bytes, std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace
}  // namespace doziveda
