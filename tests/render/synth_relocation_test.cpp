// A snapshot taken in one copy of a song and restored into another copy (its own
// synthesiser and samples at other addresses) plays on exactly as the first copy
// does, even after the first copy is gone: every pointer of the state was moved.
// Over the built-in song (spoken samples, vocoder, reverb), a song of plucked strings
// and noise, and the reference songs (samples of every loop mode, General MIDI
// samples, buses and vocoders, many voices) when their folder is there. A snapshot
// travels as bytes too (to another instance of the web module): restored from them
// it plays on as the first copy, even into the synthesiser it was taken from (two
// instances can hold theirs at equal addresses), and bytes that do not describe a
// state are refused.
#include "render/synth_relocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "loading/builtin_song.h"
#include "render/block_renderer.h"
#include "render/snapshot.h"
#include "song/player.h"
#include "support/song_fixtures.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

constexpr uint32_t kSecond = 44100;
constexpr uint32_t kCompared = kSecond + 1000;  // frames compared after the restore

struct SongCase {
    std::string name;
    std::vector<uint8_t> image;
    std::string gmPath;  // empty: none
};

// A copy of a song, loaded with the codec and the collection file, and a renderer.
struct Copy {
    Copy(const SongCase& song) : gm(song.gmPath) {
        player.load(song.image.data(), song.image.size(), {&codec, song.gmPath.empty() ? nullptr : &gm});
        renderer.synth = player.synth();
        renderer.events = player.eventList();
        renderer.startPlayback();
    }
    std::vector<int16_t> render(uint32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        renderer.render(out.data(), frames);
        return out;
    }
    SndfileCodec codec;
    GmFile gm;
    Player player;
    BlockRenderer renderer;
};

std::vector<uint8_t> pluckAndNoiseSong() {
    SongWriter song = fixtures::sawSong(0);
    Channel& pluckChannel = song.synth().channels[1];
    pluckChannel = song.synth().channels[0];
    song.synth().channels[0].patches[0].oscillators[0].waveform = kWaveNoise;
    pluckChannel.patches[0].oscillators[0].waveform = kWavePluck;
    song.setSamplesPerTick(441.0);
    for (int64_t tick = 0; tick < 1000; tick += 23) {
        song.addNote(0, tick, 20, 60 + static_cast<int>(tick % 12), 100);
        song.addNote(1, tick + 11, 30, 48 + static_cast<int>(tick % 7), 90);
    }
    return song.write();
}

std::vector<SongCase> songs() {
    std::vector<SongCase> all{{"built-in", builtinSongImage(), ""}, {"plucks and noise", pluckAndNoiseSong(), ""}};
    const std::string dir = DOZIVEDA_SOURCE_DIR "/../shared/conformance/";
    for (int k = 1; k <= 14; ++k) {
        const std::string name = std::string("case-") + (k < 10 ? "0" : "") + std::to_string(k);
        std::ifstream in(dir + name + ".bin", std::ios::binary);
        if (!in) continue;
        all.push_back({name, {std::istreambuf_iterator<char>(in), {}}, dir + name + ".gm"});
    }
    return all;
}

TEST(SynthRelocation, ASnapshotRestoredIntoAnotherCopyPlaysOnAsTheFirst) {
    // Where the snapshot is taken (one off the slice grid) and where the second copy
    // stands before the restore (its voices and delay lines busy elsewhere).
    const struct {
        uint32_t at;
        uint32_t otherAt;
    } moments[] = {{2 * kSecond + 300, 3 * kSecond}, {4 * kSecond, 0}};
    for (const SongCase& song : songs()) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(song.name + " at frame " + std::to_string(moment.at));
            auto first = std::make_unique<Copy>(song);
            first->render(moment.at);
            Snapshot snapshot;
            snapshot.capture(*first->player.synth(), *first->player.eventList());
            Copy second(song);
            second.render(moment.otherAt);
            snapshot.restore(*second.player.synth(), *second.player.eventList());
            const std::vector<int16_t> want = first->render(kCompared);
            // Nothing of the second copy may still point into the first.
            first.reset();
            EXPECT_TRUE(second.render(kCompared) == want);
        }
    }
}

TEST(SynthRelocation, EveryPointerLandsInTheCopysOwnMemory) {
    const SongCase song{"built-in", builtinSongImage(), ""};
    Copy first(song);
    first.render(20 * kSecond);  // the spoken samples and many voices are playing
    Snapshot snapshot;
    snapshot.capture(*first.player.synth(), *first.player.eventList());
    Copy second(song);
    snapshot.restore(*second.player.synth(), *second.player.eventList());
    const Synth& synth = *second.player.synth();
    const auto inside = [&synth](const void* p) {
        const auto* at = static_cast<const unsigned char*>(p);
        const auto* begin = reinterpret_cast<const unsigned char*>(&synth);
        return at >= begin && at < begin + sizeof(Synth);
    };
    const SampleBank& bank = second.player.sampleBank();
    const auto ownSample = [&bank](const float* data) {
        for (const SampleBuffer& buffer : bank.buffers) {
            if (data == buffer.data()) return true;
        }
        return false;
    };
    size_t samplesPlaying = 0;
    for (const Channel& channel : synth.channels) {
        for (const Patch* patch : channel.keymap) EXPECT_TRUE(patch == nullptr || inside(patch));
        for (const Voice* voice : channel.noteVoice) EXPECT_TRUE(voice == nullptr || inside(voice));
        EXPECT_TRUE(channel.voiceHead == nullptr || inside(channel.voiceHead));
        EXPECT_TRUE(channel.voiceTail == nullptr || inside(channel.voiceTail));
        for (const Voice& voice : channel.voices) {
            EXPECT_TRUE(voice.nextVoice == nullptr || inside(voice.nextVoice));
            EXPECT_TRUE(voice.prevVoice == nullptr || inside(voice.prevVoice));
            for (const Oscillator& oscillator : voice.patch.oscillators) {
                const float* data = oscillator.bankPlayer.data;
                if (data == nullptr) continue;
                ++samplesPlaying;
                EXPECT_TRUE(ownSample(data));
            }
        }
    }
    EXPECT_GT(samplesPlaying, 0u) << "no voice holds a sample: the case shows nothing";
}

// The state of copy after frames, as bytes.
std::vector<uint8_t> stateAsBytes(Copy& copy, uint32_t frames) {
    copy.render(frames);
    Snapshot taken;
    taken.capture(*copy.player.synth(), *copy.player.eventList());
    std::vector<uint8_t> bytes;
    taken.toBytes(bytes);
    return bytes;
}

TEST(SynthRelocation, ASnapshotAsBytesPlaysOnInAnotherCopyOrItsOwn) {
    const SongCase song{"built-in", builtinSongImage(), ""};
    Copy first(song);
    constexpr uint32_t kAt = 3445 * kSliceFrames;  // 19.998 s, on the slice grid
    const std::vector<uint8_t> bytes = stateAsBytes(first, kAt);
    const std::vector<int16_t> want = first.render(kCompared);
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "into its own synthesiser" : "into another copy");
        Copy other(song);
        Copy& into = own ? first : other;
        Snapshot read;
        ASSERT_TRUE(read.fromBytes(bytes.data(), bytes.size()));
        EXPECT_EQ(read.frame(), static_cast<int32_t>(kAt));
        read.restore(*into.player.synth(), *into.player.eventList());
        EXPECT_TRUE(into.render(kCompared) == want);
    }
}

TEST(SynthRelocation, BytesThatAreNotASnapshotAreRefused) {
    const SongCase song{"built-in", builtinSongImage(), ""};
    Copy copy(song);
    const std::vector<uint8_t> good = stateAsBytes(copy, 5 * kSecond);
    constexpr size_t kHeader = 28;
    const auto word = [](std::vector<uint8_t> b, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
        return b;
    };
    const auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"a header cut short", cut(kHeader - 1)},
        {"runs cut short", cut(good.size() - 4)},
        {"a byte more", longer},
        {"another magic", word(good, 0, 0)},
        {"another synthesiser size", word(good, 4, 12)},
        {"a negative frame", word(good, 12, 0x80000000u)},
        {"a run count beyond the bytes", word(good, 24, 0xffffffffu)},
        {"a zero run beyond the synthesiser", word(good, kHeader, 0xfffffff0u)},
        {"a literal run beyond the bytes", word(good, kHeader + 4, 0xfffffff0u)},
    };
    for (const auto& c : cases) {
        Snapshot read;
        EXPECT_FALSE(read.fromBytes(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
    }
}

}  // namespace
}  // namespace doziveda
