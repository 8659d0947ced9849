// Song images written by the SongWriter, read back through the real loader.
#include "authoring/song_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "authoring/param_encoding.h"
#include "authoring/param_names.h"
#include "codec/sndfile_codec.h"
#include "song/param_image.h"
#include "song/player.h"
#include "song/sample_bank.h"
#include "support/song_fixtures.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

// Reads a little-endian 32-bit value; the top byte is widened to uint32_t before the 24-bit shift
// so bit 31 does not land in a signed int.
uint32_t loadU32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Sets every parameter of one bucket (class, kind, position) across the tree,
// cycling through values.
void fillBucket(SongWriter& writer, ParamClass owner, ParamKind kind, uint32_t position,
                const std::vector<uint32_t>& bits) {
    // j counts only the matching fields, so values cycle in forEachParam's order: with three
    // values, the fourth field gets bits[0] again.
    size_t j = 0;
    forEachParam(writer.synth(), [&](const ParamField& f) {
        if (f.owner != owner || f.kind != kind || f.position != position) return;
        const uint32_t value = bits[j++ % bits.size()];
        if (kind == ParamKind::Int) {
            *f.intValue = static_cast<int32_t>(value);
        } else {
            *f.floatValue = floatFromBits(value);
        }
    });
}

// Every registered parameter's path and bit pattern, in the loader's order.
std::vector<std::pair<std::string, uint32_t>> paramBits(Synth& synth) {
    // Snapshots a synth's parameters, once on the writer before writing and once on the loaded
    // player, so the two snapshots can be compared as whole vectors.
    std::vector<std::pair<std::string, uint32_t>> all;
    forEachParam(synth, [&](const ParamField& f) {
        all.emplace_back(f.path, f.intValue != nullptr ? static_cast<uint32_t>(*f.intValue) : floatBits(*f.floatValue));
    });
    return all;
}

// Owns the written image and the Player; each load replaces both, so width() always reads the most
// recent image.
class SongWriterTest : public ::testing::Test {
protected:
    // Writes the song and loads it. The image stays alive with the Player, which
    // reads sample headers in place.
    Player& load(const SongWriter& writer, SampleCodec* codec = nullptr) {
        image_ = writer.write();
        player_ = std::make_unique<Player>();
        player_->load(image_.data(), image_.size(), {codec, nullptr});
        return *player_;
    }

    // The width byte of the bucket (tag, kind, position), found by walking the
    // parameter image's bytes with the loaded bucket sizes. Also checks that the
    // walk ends exactly at the end of stream 68 and that streams 0 to 58 are empty.
    uint32_t width(uint32_t tag, ParamKind kind, uint32_t position) const {
        // Starts at 284 and adds the directory lengths of streams 0 to 66, which lands on the
        // first byte of stream 67; end then adds the lengths of streams 67 and 68.
        size_t offset = 284;
        for (int k = 0; k < 67; ++k) offset += loadU32(image_, 4 * k);
        size_t end = offset + loadU32(image_, 4 * 67) + loadU32(image_, 4 * 68);
        for (int k = 0; k <= 58; ++k) EXPECT_EQ(loadU32(image_, 4 * k), 0u) << "stream " << k;
        // 99 stays the result when no bucket matches, and no real width equals it.
        uint32_t found = 99;
        auto walk = [&](const auto& buckets, ParamKind bucketKind) {
            for (const auto& bucket : buckets) {
                // Each bucket starts with its width byte, in the loader's order of ints then
                // floats. For example, a width-1 float bucket of 256 values takes 1 + 8 + 256
                // bytes.
                const uint32_t w = image_[offset++];
                if (bucketKind == ParamKind::Float && w == 1) offset += 8;  // base and step
                offset += w * bucket.params.size();                         // w bytes per value at every width
                if (bucketKind == kind && bucket.tag == tag && bucket.index == position) found = w;
            }
        };
        walk(player_->paramImage().intBuckets.buckets, ParamKind::Int);
        walk(player_->paramImage().floatBuckets.buckets, ParamKind::Float);
        // A misread bucket size would make the walk stop short or run past the streams; this check
        // catches either case.
        EXPECT_EQ(offset, end) << "the parameter image does not fill streams 67 and 68 exactly";
        return found;
    }

    std::vector<uint8_t> image_;
    std::unique_ptr<Player> player_;
};

// Each case fills one whole bucket (256 oscillator values) and must come back bit
// for bit at the narrowest width that can carry it.
struct WidthCase {
    const char* name;
    std::vector<uint32_t> bits;  // int values or float bit patterns
    uint32_t width;
};

// Keeps each int's bit pattern, so int cases and float cases share one vector type.
std::vector<uint32_t> ints(std::initializer_list<int32_t> values) {
    std::vector<uint32_t> bits;
    for (int32_t v : values) bits.push_back(static_cast<uint32_t>(v));
    return bits;
}

std::vector<uint32_t> floats(std::initializer_list<float> values) {
    std::vector<uint32_t> bits;
    for (float v : values) bits.push_back(floatBits(v));
    return bits;
}

// base + u * step as the loader decodes it: the product rounded first.
std::vector<uint32_t> quantised(float base, float step, std::initializer_list<int> codes) {
    std::vector<uint32_t> bits;
    for (int u : codes) {
        const float product = static_cast<float>(u) * step;
        bits.push_back(floatBits(base + product));
    }
    return bits;
}

// Fills one bucket per case, loads the image, and checks both the bucket's width byte and that
// every parameter reloads bit for bit.
TEST_F(SongWriterTest, EachBucketTakesTheNarrowestWidthThatKeepsEveryValue) {
    // Int widths run 0 for all zero, 1 for int8, 2 for int16, 3 for unsigned 24-bit and 4
    // otherwise; -32769 needs 4 because width 3 holds no negatives.
    const WidthCase intCases[] = {
        {"all zero", ints({0}), 0},
        {"int8 extremes", ints({-128, 127, 5}), 1},
        {"just below int8", ints({-129, 0}), 2},
        {"int16 extremes", ints({-32768, 32767}), 2},
        {"just above int16", ints({32768, 0}), 3},
        {"largest 24-bit", ints({16777215, 1}), 3},
        {"just above 24 bits", ints({16777216}), 4},
        {"just below int16", ints({-32769, 5}), 4},
        {"negative beside 24-bit", ints({-1, 40000}), 4},
        {"int32 extremes", ints({INT32_MIN, INT32_MAX}), 4},
    };
    // Float widths run 0 only for all +0.0, 1 for one base-plus-step progression, 2 when every
    // value is exactly a half float and 4 otherwise. A lone -0.0 takes width 1 but +0.0 beside
    // -0.0 takes 2, and a NaN payload no half holds forces 4.
    const WidthCase floatCases[] = {
        {"all +0.0", floats({0.0f}), 0},
        {"only -0.0", floats({-0.0f}), 1},
        {"quarters", floats({0.25f, 0.5f, 0.75f, 1.0f}), 1},
        {"rounded steps", quantised(-1.5f, 0.0123f, {0, 3, 17, 200, 255}), 1},
        {"large base, tiny step", quantised(1000.0f, 1e-4f, {0, 1, 2, 100, 255}), 1},
        {"+0.0 and -0.0", floats({0.0f, -0.0f}), 2},
        {"halves, no progression", floats({1.0f, 2.0f, 4.0f, 1024.0f, -0.5f}), 2},
        {"half specials", {0x7FC00000u, 0x7F800000u, 0x33800000u /* 2^-24 */, 0x80000000u, floatBits(65504.0f)}, 2},
        {"NaN payload in half range", {0x7F802000u, floatBits(3.0f)}, 2},
        {"NaN payload beyond half", {0x7FC00001u, floatBits(1.0f)}, 4},
        {"wide and uneven", floats({0.1f, 1e30f, -3.3f, 7.77f}), 4},
        {"largest floats", floats({3.0e38f, -3.0e38f, 1.0f}), 4},
    };
    struct Target {
        const WidthCase* cases;
        size_t count;
        ParamKind kind;
        uint32_t position;
    };
    // Oscillator int 2 (transpose) and float 4 (cutoff): 256 values each.
    for (const Target& target : {Target{intCases, std::size(intCases), ParamKind::Int, 2},
                                 Target{floatCases, std::size(floatCases), ParamKind::Float, 4}}) {
        for (size_t i = 0; i < target.count; ++i) {
            const WidthCase& c = target.cases[i];
            SCOPED_TRACE(c.name);
            SongWriter writer;
            fillBucket(writer, ParamClass::Oscillator, target.kind, target.position, c.bits);
            // Taken before load, because the player's synth is what gets compared after loading.
            const auto written = paramBits(writer.synth());
            Player& player = load(writer);
            EXPECT_EQ(width(kTagOscillator, target.kind, target.position), c.width);
            EXPECT_EQ(paramBits(*player.synth()), written);
        }
    }
}

// Every parameter of every class, buckets given values that need each width in
// turn (the structural ones kept loadable); all come back bit for bit.
TEST_F(SongWriterTest, EveryParameterRoundTripsBitExactly) {
    // Gives every bucket one value class by its ordinal, predicts each width from that class, and
    // checks that all parameters reload bit for bit at those widths.
    SongWriter writer;
    std::map<std::tuple<uint32_t, ParamKind, uint32_t>, std::pair<int, uint32_t>> buckets;  // ordinal, next j
    std::map<std::tuple<uint32_t, ParamKind, uint32_t>, uint32_t> expectedWidth;
    int intOrdinal = 0;
    int floatOrdinal = 0;
    forEachParam(writer.synth(), [&](const ParamField& f) {
        const auto key = std::make_tuple(f.tag, f.kind, f.position);
        // The ordinal counts buckets of the same kind in first-seen order, so int and float
        // buckets step through their categories independently.
        auto [entry, fresh] = buckets.try_emplace(key, f.kind == ParamKind::Int ? intOrdinal : floatOrdinal, 0u);
        if (fresh) ++(f.kind == ParamKind::Int ? intOrdinal : floatOrdinal);
        const int category = entry->second.first;
        const uint32_t j = entry->second.second++;
        if (f.kind == ParamKind::Int) {
            int32_t v = 0;
            switch (category % 5) {
                case 0: v = 0; break;
                case 1: v = static_cast<int8_t>(j * 37 + 1); break;
                case 2: v = static_cast<int16_t>(j * 1237 + 300); break;
                case 3: v = static_cast<int32_t>((j * 104729 + 40000) & 0xFFFFFF); break;
                case 4: v = static_cast<int32_t>(j * 2654435761u + 0x80000000u); break;
            }
            *f.intValue = v;
            // An int bucket's category % 5 is its expected width, because the five classes need
            // widths 0 to 4 in order.
            expectedWidth[key] = static_cast<uint32_t>(category % 5);
        } else {
            uint32_t bits = 0;
            switch (category % 4) {
                case 0: bits = 0; break;
                // One code per field, j * 7 % 256, keeps every value on the -1.5 + u * 0.0123
                // progression, so the bucket fits width 1.
                case 1: bits = quantised(-1.5f, 0.0123f, {static_cast<int>(j * 7 % 256)})[0]; break;
                case 2: {
                    static const uint16_t kSpecial[] = {0x8000, 0x7E01, 0x7C00, 0x0001};  // -0, NaN, inf, subnormal
                    const uint16_t half = j % 4 == 1
                                              ? kSpecial[j / 4 % 4]
                                              : static_cast<uint16_t>(((j * 2654 + 0x1234) & 0x7BFF) | (j & 2) << 14);
                    bits = floatBits(halfToFloat(half));
                    break;
                }
                case 3: {
                    const uint32_t kSpecial[] = {0x7FC00001u, floatBits(-0.0f), floatBits(3.4e38f), floatBits(1e-40f)};
                    bits = j % 2 == 0 ? kSpecial[j / 2 % 4] : floatBits(static_cast<float>(j) * 0.1f);
                    break;
                }
            }
            *f.floatValue = floatFromBits(bits);
            // Category 3 holds a NaN payload and 3.4e38, which only width 4 carries, so it expects
            // 4 rather than 3.
            expectedWidth[key] = category % 4 == 3 ? 4 : static_cast<uint32_t>(category % 4);
        }
    });
    // Values the loader checks: voice counts, octave patches, and no bank sample.
    Synth& synth = writer.synth();
    // Replaces generated values with ones the loader accepts; the buckets this changes no longer
    // have a predicted width.
    for (int c = 0; c < Synth::kChannels; ++c) {
        synth.channels[c].polyphony = c % 9;
        for (int k = 0; k < Channel::kOctaves; ++k) synth.channels[c].octavePatch[k] = (c + k) % 8;
        for (Patch& patch : synth.channels[c].patches) {
            for (Oscillator& oscillator : patch.oscillators) oscillator.waveform = c % 5;
        }
    }
    // These buckets are left out of the width check because the values set above change what they
    // hold.
    expectedWidth.erase({kTagChannelOrBus, ParamKind::Int, 1});
    for (uint32_t k = 2; k <= 13; ++k) expectedWidth.erase({kTagChannelOrBus, ParamKind::Int, k});
    expectedWidth.erase({kTagOscillator, ParamKind::Int, 1});
    // Channel and bus share their buckets: the bus masks widen the enabled flags'.
    for (Bus& bus : synth.buses) bus.sendMask = 0x7FFFFFFF;
    // sendMask 0x7FFFFFFF needs four bytes, so the shared int bucket 0 expects width 4 whatever
    // its category gave.
    expectedWidth[{kTagChannelOrBus, ParamKind::Int, 0}] = 4;

    // Fails early if the parameter tree gains or loses a bucket, since the predicted widths depend
    // on each bucket's ordinal.
    ASSERT_EQ(buckets.size(), 71u);  // 41 int and 30 float buckets
    const auto written = paramBits(synth);
    Player& player = load(writer);
    const auto loaded = paramBits(*player.synth());
    ASSERT_EQ(loaded.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(loaded[i].second, written[i].second) << written[i].first;
    }
    // Each width() call also repeats its checks on the stream lengths.
    for (const auto& [key, want] : expectedWidth) {
        EXPECT_EQ(width(std::get<0>(key), std::get<1>(key), std::get<2>(key)), want)
            << "tag " << std::get<0>(key) << (std::get<1>(key) == ParamKind::Int ? " int " : " float ")
            << std::get<2>(key);
    }
}

// An event as the loaded list holds it: frame, status byte and two data bytes. The defaulted ==
// lets whole vectors be compared.
struct WrittenEvent {
    int32_t time;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    bool operator==(const WrittenEvent&) const = default;
};

// Status goes out in hex, so failures show bytes such as 0x95 directly.
std::ostream& operator<<(std::ostream& out, const WrittenEvent& e) {
    return out << "{" << e.time << ", 0x" << std::hex << int(e.status) << std::dec << ", " << int(e.data1) << ", "
               << int(e.data2) << "}";
}

std::vector<WrittenEvent> loadedEvents(Player& player) {
    std::vector<WrittenEvent> events;
    const EventList& list = *player.eventList();
    for (uint32_t i = 0; i < list.count; ++i) {
        const Event& e = list.items[i];
        events.push_back({e.time, e.status, e.data1, e.data2});
    }
    return events;
}

// Frames are floor(tick * 45.9375), with note-offs one frame earlier: tick 3 is 137.8125, giving
// frame 137, tick 50 gives 2296 and tick 100 gives 4593. The status is 0x90, 0x80 or 0xB0 plus the
// channel, as in 0x8F for channel 15's note-off.
TEST_F(SongWriterTest, EventsLandAtTheirFramesInTickThenInsertionOrder) {
    SongWriter writer;  // 45.9375 samples per tick
    writer.addNoteOn(0, 0, 60, 100);
    writer.addNoteOff(0, 0, 61);
    writer.addNote(0, 1, 959, 62, 127);
    writer.addController(0, 3, 10, 64);
    writer.addNoteOn(5, 960, 127, 1);
    writer.addNoteOn(5, 960, 0, 127);       // same tick: after the one added first
    writer.addController(5, 100, 33, 127);  // added out of tick order
    writer.addController(5, 50, 33, 0);
    writer.addNoteOff(15, 2, 64);
    writer.addController(15, 2, 0, 5);
    // The frame-0 note-off is listed ahead of the note-on added before it, and channel 15's
    // note-off at frame 90 comes before its controller at 91 although both are at tick 2.
    const std::vector<WrittenEvent> want = {
        {0, 0x80, 61, 0},                            // a note-off at frame 0 stays there
        {0, 0x90, 60, 100},    {45, 0x90, 62, 127},  // tick 1 = 45.9375 frames, truncated
        {90, 0x8F, 64, 0},                           // tick 2 = frame 91, less one for a note-off
        {91, 0xBF, 0, 5},      {137, 0xB0, 10, 64},   {2296, 0xB5, 33, 0},
        {4593, 0xB5, 33, 127}, {44099, 0x80, 62, 0},   // tick 960 = frame 44100, less one
        {44100, 0x95, 127, 1}, {44100, 0x95, 0, 127},  // note delta -127, velocity delta +126
    };
    // addNote counts as two events, so the eleven expected entries match the events added.
    EXPECT_EQ(writer.eventCount(), want.size());
    EXPECT_EQ(loadedEvents(load(writer)), want);
}

TEST_F(SongWriterTest, TicksBecomeFramesAtTheSongsTempo) {
    struct Case {
        double samplesPerTick;
        double ticksPerSecond;  // used instead when non-zero
        int64_t tick;
        int32_t onFrame;
        int32_t offFrame;
    } cases[] = {
        {45.9375, 0, 960, 44100, 44099},
        {45.9375, 0, 1, 45, 44},
        {0, 1000.0, 10, 441, 440},
        {0.5, 0, 3, 1, 0},
        {0.5, 0, 1, 0, 0},  // frame 0: no earlier frame to move to
        {1000.0, 0, 2147483, 2147483000, 2147482999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        SongWriter writer;
        if (c.ticksPerSecond != 0) {
            writer.setTicksPerSecond(c.ticksPerSecond);
        } else {
            writer.setSamplesPerTick(c.samplesPerTick);
        }
        // The note-on and note-off are on different channels so they do not pair, and each event's
        // expected frame is chosen by its status.
        writer.addNoteOn(0, c.tick, 60, 100);
        writer.addNoteOff(1, c.tick, 60);
        Player& player = load(writer);
        const std::vector<WrittenEvent> events = loadedEvents(player);
        ASSERT_EQ(events.size(), 2u);
        for (const WrittenEvent& e : events) {
            EXPECT_EQ(e.time, e.status == 0x90 ? c.onFrame : c.offFrame) << e;
        }
    }
}

struct LimitCase {
    const char* name;
    std::function<void(SongWriter&)> act;
    const char* message;  // part of the error
};

// Each action must throw std::invalid_argument with the given text in its message; returning
// normally is a failure. The gap and frame limits show up only in write(), which those cases call.
TEST_F(SongWriterTest, RejectsWhatTheFormatCannotHold) {
    const LimitCase cases[] = {
        {"channel above 15", [](SongWriter& w) { w.addNoteOn(16, 0, 60, 100); }, "channel 16 is outside 0 to 15"},
        {"negative channel", [](SongWriter& w) { w.addController(-1, 0, 1, 0); }, "channel -1"},
        {"note above 127", [](SongWriter& w) { w.addNoteOff(0, 0, 128); }, "note 128 is outside 0 to 127"},
        {"velocity above 127", [](SongWriter& w) { w.addNoteOn(0, 0, 60, 128); }, "velocity 128"},
        {"controller above 33", [](SongWriter& w) { w.addController(0, 0, 34, 0); },
         "controller 34 is outside 0 to 33"},
        {"negative controller value", [](SongWriter& w) { w.addController(0, 0, 1, -1); }, "controller value -1"},
        {"negative tick", [](SongWriter& w) { w.addNoteOn(0, -1, 60, 100); }, "tick -1"},
        {"tick beyond 32 bits", [](SongWriter& w) { w.addNoteOn(0, 4294967296, 60, 100); }, "tick 4294967296"},
        {"note without length", [](SongWriter& w) { w.addNote(0, 0, 0, 60, 100); }, "note length in ticks 0"},
        {"note ending beyond 32 bits", [](SongWriter& w) { w.addNote(0, 4294967295, 1, 60, 100); }, "tick 4294967296"},
        {"zero samples per tick", [](SongWriter& w) { w.setSamplesPerTick(0.0); }, "samples per tick"},
        {"NaN samples per tick", [](SongWriter& w) { w.setSamplesPerTick(NAN); }, "samples per tick"},
        {"negative ticks per second", [](SongWriter& w) { w.setTicksPerSecond(-960.0); }, "ticks per second"},
        {"gap beyond 24 bits",
         [](SongWriter& w) {
             w.addNoteOn(0, 0, 60, 100);
             w.addNoteOn(0, 16777216, 60, 100);
             w.write();
         },
         "16,777,215"},
        {"257 distinct gaps",
         [](SongWriter& w) {
             int64_t tick = 0;
             // Ticks advance by 0, 1, ..., 256, which gives 257 different gaps between successive
             // events.
             for (int gap = 0; gap <= 256; ++gap) w.addController(2, tick += gap, 0, 0);
             w.write();
         },
         "257 distinct gaps"},
        {"beyond 2^31 frames",
         [](SongWriter& w) {
             // 11000000 ticks at 200 samples each is 2.2e9 frames, above 2^31 = 2147483648.
             w.setSamplesPerTick(200.0);
             w.addNoteOn(0, 11000000, 60, 100);
             w.write();
         },
         "2^31 frames"},
        {"65,536 events",
         [](SongWriter& w) {
             // 65535 events fill the list, so the note's events go past the limit.
             for (int i = 0; i < 65535; ++i) w.addController(i % 16, 0, 0, 0);
             w.addNote(0, 0, 1, 60, 100);
         },
         "65,535 events"},
        {"257 sample records",
         [](SongWriter& w) {
             // 256 empty records reach the limit, and the PCM sample would be the 257th.
             for (int i = 0; i < 256; ++i) w.addSampleRecord({}, {});
             w.addPcm16Sample(std::vector<int16_t>{1}, 8000);
         },
         "256 sample records"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SongWriter writer;
        try {
            c.act(writer);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// At each limit the song must still load, with the loaded list or bank holding everything that was
// added.
TEST_F(SongWriterTest, AcceptsSongsAtTheFormatsLimits) {
    struct Case {
        const char* name;
        std::function<void(SongWriter&)> build;
        std::function<void(Player&)> check;
    } cases[] = {
        {"256 distinct gaps",
         [](SongWriter& w) {
             int64_t tick = 0;
             // The gaps 0 to 255 sum to 32640 ticks; at 45.9375 samples per tick that is frame
             // 1499400.
             for (int gap = 0; gap < 256; ++gap) w.addController(2, tick += gap, 0, 0);
         },
         [](Player& p) {
             ASSERT_EQ(p.eventList()->count, 256u);
             EXPECT_EQ(p.eventList()->items[255].time, 1499400);  // tick 32640
         }},
        {"longest gap",
         [](SongWriter& w) {
             w.addNoteOn(0, 0, 60, 100);
             // 16777215 is the largest gap that fits in 24 bits.
             w.addNoteOn(0, 16777215, 60, 100);
         },
         [](Player& p) { EXPECT_EQ(p.eventList()->items[1].time, 770703314); }},
        {"65,535 events",
         [](SongWriter& w) {
             // Ticks advance every 16 events, while controllers and values cycle through 0 to 33
             // and 0 to 127, all within range.
             for (int i = 0; i < 65535; ++i) w.addController(i % 16, i / 16, i % 34, i % 128);
         },
         [](Player& p) { EXPECT_EQ(p.eventList()->count, 65535u); }},
        {"256 sample records",
         [](SongWriter& w) {
             for (int i = 0; i < 256; ++i) w.addPcm16Sample(std::vector<int16_t>{static_cast<int16_t>(i)}, 8000);
         },
         [](Player& p) { EXPECT_EQ(p.sampleBank().buffers.size(), 256u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongWriter writer;
        c.build(writer);
        c.check(load(writer));
    }
}

// Records are numbered from 1 in the order added, whether PCM or raw, and load into bank slots 0,
// 1 and 2 in that order; an unknown format still takes a slot.
TEST_F(SongWriterTest, SampleRecordsDecodeIntoTheBankInOrder) {
    SongWriter writer;
    const std::vector<int16_t> first = {0, 1, -1, 32767, -32768, 12345};
    const std::vector<int16_t> third = {100, -100};
    // Both adding methods return the 1-based position among all records, whichever method added
    // them.
    EXPECT_EQ(writer.addPcm16Sample(first, 11025), 1u);
    // A record no codec knows: stored as given, decoded as silence.
    EXPECT_EQ(
        writer.addSampleRecord({0x77, 0x77, 1, 0, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0, 0, 0}, {1, 2, 3}),
        2u);
    EXPECT_EQ(writer.addPcm16Sample(third, 22050), 3u);
    Oscillator& oscillator = writer.synth().channels[4].patches[6].oscillators[1];
    // bankIndex 3 selects the third record, which is bank[2] after loading.
    oscillator.waveform = kWaveBankSample;
    oscillator.bankPlayer.bankIndex = 3;

    // The codec decodes the PCM records; the unknown record still fills a bank slot, with no
    // samples.
    SndfileCodec codec;
    Player& player = load(writer, &codec);
    const std::vector<SampleBuffer>& bank = player.sampleBank().buffers;
    ASSERT_EQ(bank.size(), 3u);
    struct Expected {
        const std::vector<int16_t>* pcm;
        uint16_t formatTag;
        uint32_t sampleRate;
    } expected[] = {{&first, 1, 11025}, {nullptr, 0x7777, 11025}, {&third, 1, 22050}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        // The unknown record keeps format tag 0x7777 and rate 11025 from the header given.
        EXPECT_EQ(bank[k].formatTag, expected[k].formatTag);
        EXPECT_EQ(bank[k].sampleRate, expected[k].sampleRate);
        const std::vector<int16_t> none;
        const std::vector<int16_t>& pcm = expected[k].pcm != nullptr ? *expected[k].pcm : none;
        ASSERT_EQ(bank[k].samples.size(), pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Each int16 value becomes a float scaled by a fixed factor, and the result must match
            // bit for bit.
            EXPECT_EQ(bank[k].samples[i], static_cast<float>(pcm[i]) * 3.0518509e-05f) << i;
        }
    }
    const SamplePlayer& attached = player.synth()->channels[4].patches[6].oscillators[1].bankPlayer;
    // The oscillator's player points at the third buffer's data and takes its length of 2.
    EXPECT_EQ(attached.data, bank[2].data());
    EXPECT_EQ(attached.length, 2);
}

// A tiny song through the block renderer: one saw note from tick 960 (frame 44100,
// inside the slice that starts at 44032) for 240 ticks (its note-off at frame
// 55124, inside the slice from 55040).
TEST(SongWriterRenderTest, NoteSoundsFromItsSliceUntilItsReleaseEnds) {
    SongWriter writer = fixtures::sawSong(3);
    writer.addNote(3, 960, 240, 57, 100);
    const uint32_t frames = 88200;
    const std::vector<int16_t> pcm = fixtures::renderImage(writer.write(), frames);
    // The render is interleaved stereo, so frame i is pcm[2 * i] and pcm[2 * i + 1]; a frame
    // sounds if either is non-zero.
    auto sounds = [&](uint32_t frame) { return pcm[2 * frame] != 0 || pcm[2 * frame + 1] != 0; };
    // first stays at frames if nothing sounds, so the first check then fails.
    uint32_t first = frames;
    uint32_t last = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        if (!sounds(i)) continue;
        if (first == frames) first = i;
        last = i;
    }
    // The note starts at the beginning of its slice, 44032, not at its exact frame of 44100.
    EXPECT_EQ(first, 44032u);
    uint32_t soundingBeforeRelease = 0;
    // More than 200 of the 256 frames just before the release slice must sound.
    for (uint32_t i = 54784; i < 55040; ++i) soundingBeforeRelease += sounds(i);
    EXPECT_GT(soundingBeforeRelease, 200u);
    EXPECT_GT(last, 55040u + 2000u);   // the release takes a while
    EXPECT_LT(last, 55040u + 11025u);  // and is over within a quarter second
}

}  // namespace
}  // namespace doziveda
