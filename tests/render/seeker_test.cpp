// Snapshots and seeking: a restored state plays on exactly as the original did, a
// jump lands where the song rendered from the start would be, and two synthesisers
// in one process never disturb each other's pseudo-random draws.
#include "render/seeker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "loading/builtin_song.h"
#include "render/block_renderer.h"
#include "render/grid_renderer.h"
#include "render/snapshot.h"
#include "song/player.h"
#include "support/song_fixtures.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

constexpr uint32_t kSecond = 44100;

// A song that draws from the generator on every sample: a smooth-random noise
// oscillator on channel 0 and a plucked string on channel 1, with notes throughout.
std::vector<uint8_t> randomHeavySong() {
    SongWriter song = fixtures::sawSong(0);
    Channel& pluckChannel = song.synth().channels[1];
    pluckChannel = song.synth().channels[0];
    song.synth().channels[0].patches[0].oscillators[0].waveform = kWaveNoise;
    Oscillator& pluck = pluckChannel.patches[0].oscillators[0];
    pluck.waveform = kWavePluck;
    pluck.pulseWidth = 0.3f;
    song.setSamplesPerTick(441.0);  // 100 ticks a second
    for (int64_t tick = 0; tick < 2000; tick += 37) {
        song.addNote(0, tick, 20, 60 + static_cast<int>(tick % 12), 100);
        song.addNote(1, tick + 11, 30, 48 + static_cast<int>(tick % 7), 90);
    }
    return song.write();
}

// A loaded song and a renderer over it.
struct LoadedSong {
    explicit LoadedSong(std::vector<uint8_t> bytes) : image(std::move(bytes)) {
        player.load(image.data(), image.size(), {});
        renderer.synth = player.synth();
        renderer.events = player.eventList();
        renderer.startPlayback();
    }
    std::vector<int16_t> render(uint32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        renderer.render(out.data(), frames);
        return out;
    }
    std::vector<uint8_t> image;
    Player player;
    BlockRenderer renderer;
};

std::vector<int16_t> slice(const std::vector<int16_t>& pcm, uint32_t from, uint32_t frames) {
    return {pcm.begin() + static_cast<ptrdiff_t>(from) * 2, pcm.begin() + static_cast<ptrdiff_t>(from + frames) * 2};
}

TEST(SynthIsolation, TwoSongsInterleavedSliceBySliceEachSoundAsAlone) {
    const uint32_t frames = 12 * kSecond - 12 * kSecond % kSliceFrames;
    const std::vector<int16_t> soloA = LoadedSong(builtinSongImage()).render(frames);
    const std::vector<int16_t> soloB = LoadedSong(randomHeavySong()).render(frames);

    // The second song is loaded while the first is already playing, as a reload or
    // a second instrument would be.
    const uint32_t half = frames / 2 - frames / 2 % kSliceFrames;
    LoadedSong a(builtinSongImage());
    std::vector<int16_t> outA = a.render(half);
    LoadedSong b(randomHeavySong());
    std::vector<int16_t> outB;
    for (uint32_t at = 0; at < frames; at += kSliceFrames) {
        if (at >= half) {
            const std::vector<int16_t> piece = a.render(kSliceFrames);
            outA.insert(outA.end(), piece.begin(), piece.end());
        }
        const std::vector<int16_t> piece = b.render(kSliceFrames);
        outB.insert(outB.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(outA == soloA) << "the built-in song changed when another song played beside it";
    EXPECT_TRUE(outB == soloB) << "the second song changed when it played beside the first";
}

TEST(Snapshot, RestoredStatePlaysOnAsTheOriginal) {
    for (const auto& image : {builtinSongImage(), randomHeavySong()}) {
        LoadedSong song(image);
        song.render(3 * kSecond + 100);  // off the slice grid: the state mid-song is all there is
        Snapshot snapshot;
        snapshot.capture(*song.player.synth(), *song.player.eventList());
        EXPECT_EQ(snapshot.frame(), static_cast<int32_t>(3 * kSecond + 100));
        const std::vector<int16_t> first = song.render(2 * kSecond);
        song.render(kSecond);  // wander on
        snapshot.restore(*song.player.synth(), *song.player.eventList());
        EXPECT_TRUE(song.render(2 * kSecond) == first);
        EXPECT_LT(snapshot.bytes(), sizeof(Synth)) << "a snapshot keeps silent memory as runs";
    }
}

// The bytes a snapshot is handed over as restore the same state into the synthesiser
// it came from (its pointers moved by nothing); runs that do not cover exactly one
// synthesiser are refused. (Headers and other copies: synth_relocation_test.)
TEST(Snapshot, BytesRestoreTheStateAndBrokenRunsAreRefused) {
    LoadedSong song(randomHeavySong());
    song.render(3 * kSecond);
    Snapshot original;
    original.capture(*song.player.synth(), *song.player.eventList());
    std::vector<uint8_t> bytes;
    original.toBytes(bytes);
    const std::vector<int16_t> first = song.render(kSecond);

    Snapshot copy;
    ASSERT_TRUE(copy.fromBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(copy.frame(), original.frame());
    copy.restore(*song.player.synth(), *song.player.eventList());
    EXPECT_TRUE(song.render(kSecond) == first);

    // The runs as words after the header; changed runs get their count rewritten,
    // so that only the runs themselves are wrong.
    constexpr size_t kHeader = 28;
    std::vector<uint32_t> runs((bytes.size() - kHeader) / 4);
    std::memcpy(runs.data(), bytes.data() + kHeader, runs.size() * 4);
    const auto withRuns = [&](auto change) {
        std::vector<uint32_t> w = runs;
        change(w);
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + kHeader);
        const auto put = [&b](size_t at, uint32_t value) {
            for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
        };
        put(24, static_cast<uint32_t>(w.size()));
        b.resize(kHeader + w.size() * 4);
        for (size_t k = 0; k < w.size(); ++k) put(kHeader + 4 * k, w[k]);
        return b;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } broken[] = {
        {"no runs", withRuns([](auto& w) { w.clear(); })},
        {"the last word cut", withRuns([](auto& w) { w.pop_back(); })},
        {"a word too many", withRuns([](auto& w) { w.push_back(0); })},
        {"a literal word past the synthesiser", withRuns([](auto& w) { w.insert(w.end(), {0, 1, 7}); })},
        {"a zero run past the synthesiser", withRuns([](auto& w) { w[0] = 0xFFFFFFF0u; })},
        {"a literal run past the words", withRuns([](auto& w) { w[1] = 0x7FFFFFFFu; })},
        {"an extra empty run's zeros", withRuns([](auto& w) { w.insert(w.end(), {5, 0}); })},
    };
    for (const auto& c : broken) {
        Snapshot snapshot = original;
        EXPECT_FALSE(snapshot.fromBytes(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_EQ(snapshot.frame(), original.frame()) << c.what << ": a refused snapshot is left as it was";
    }
}

// The built-in song's first 40 s, rendered from time 0, is what every jump is held to.
class SeekerTest : public ::testing::Test {
protected:
    static constexpr uint32_t kSpan = 40 * kSecond - 40 * kSecond % kSliceFrames;
    static constexpr uint32_t kCheck = 8 * kSliceFrames;  // frames compared after a jump
    static void SetUpTestSuite() {
        reference = new std::vector<int16_t>(LoadedSong(builtinSongImage()).render(kSpan + kCheck));
    }
    static void TearDownTestSuite() { delete reference; }
    static std::vector<int16_t>* reference;
};
std::vector<int16_t>* SeekerTest::reference = nullptr;

TEST_F(SeekerTest, JumpsLandWhereTheSongFromTheStartWouldBe) {
    LoadedSong song(builtinSongImage());
    const uint32_t interval = 5 * kSecond - 5 * kSecond % kSliceFrames;
    Seeker seeker(*song.player.synth(), *song.player.eventList(), interval);
    struct Case {
        uint32_t target;
        const char* what;
    };
    const Case cases[] = {
        {3 * interval + 40 * kSliceFrames, "forward from the start, past three checkpoints"},
        {2 * interval, "backward, onto a checkpoint"},
        {2 * interval + 7 * kSliceFrames, "forward from the current position"},
        {5 * interval + 3, "off the slice grid: lands on the slice before"},
        {0, "back to the start"},
        {kSpan, "to the end of the span"},
        {interval - kSliceFrames, "backward, just before a checkpoint"},
    };
    for (const Case& c : cases) {
        const uint32_t landed = seeker.seek(c.target);
        EXPECT_EQ(landed, c.target - c.target % kSliceFrames) << c.what;
        EXPECT_TRUE(song.render(kCheck) == slice(*reference, landed, kCheck)) << c.what;
    }
    EXPECT_EQ(seeker.checkpointCount(), kSpan / interval + 1);
}

TEST_F(SeekerTest, MemoryStaysWithinItsLimitAndJumpsStayExact) {
    LoadedSong song(builtinSongImage());
    const uint32_t interval = 2 * kSecond - 2 * kSecond % kSliceFrames;
    size_t largest = 0;  // the largest checkpoint of the span, measured by a first seeker
    {
        Seeker probe(*song.player.synth(), *song.player.eventList(), interval);
        probe.seek(kSpan);
        largest = probe.memoryBytes() / probe.checkpointCount() * 2;
        probe.seek(0);
    }
    const size_t limit = 5 * largest;
    Seeker seeker(*song.player.synth(), *song.player.eventList(), interval, limit);
    seeker.seek(kSpan);
    EXPECT_LE(seeker.memoryBytes(), limit);
    EXPECT_GT(seeker.intervalFrames(), interval) << "the interval doubles as checkpoints are thinned out";
    for (uint32_t target : {kSpan / 3, kSpan / 2 + 11 * kSliceFrames, 0u}) {
        const uint32_t landed = seeker.seek(target);
        EXPECT_TRUE(song.render(kCheck) == slice(*reference, landed, kCheck)) << "target " << target;
    }
}

// With the song's own events left out (a host playing only its own notes on the
// song's instruments), a jump lands where a render from time 0 with the events left
// out would be; switching the mode forgets the checkpoints taken in the other.
TEST(SeekerSongEvents, JumpsWithTheEventsLeftOutLandWhereSuchARenderWouldBe) {
    const std::vector<uint8_t> image = randomHeavySong();
    // Rendered on the grid with the song's events passed over.
    struct Quiet {
        explicit Quiet(const std::vector<uint8_t>& bytes) {
            player.load(bytes.data(), bytes.size(), {});
            renderer.synth = player.synth();
            renderer.events = player.eventList();
            renderer.songEvents = false;
            renderer.startPlayback();
        }
        std::vector<int16_t> render(uint32_t frames) {
            std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
            renderer.render(out.data(), frames);
            return out;
        }
        Player player;
        GridRenderer renderer;
    };
    constexpr uint32_t kCheck = 4 * kSliceFrames;
    const uint32_t interval = kSecond - kSecond % kSliceFrames;
    const std::vector<int16_t> want = Quiet(image).render(10 * interval + kCheck);

    Quiet song(image);
    Seeker seeker(*song.player.synth(), *song.player.eventList(), interval);
    seeker.seek(5 * interval);  // checkpoints of the song with its events
    EXPECT_GT(seeker.checkpointCount(), 1u);
    seeker.setSongEvents(false);
    EXPECT_EQ(seeker.checkpointCount(), 1u);
    for (uint32_t target : {7 * interval + 5 * kSliceFrames, 2 * interval, 9 * interval}) {
        seeker.forgetPosition();
        const uint32_t landed = seeker.seek(target);
        song.renderer.jumped();
        EXPECT_TRUE(song.render(kCheck) == slice(want, landed, kCheck)) << "target " << target;
    }
}

TEST_F(SeekerTest, ProgressCanAbandonASeek) {
    LoadedSong song(builtinSongImage());
    Seeker seeker(*song.player.synth(), *song.player.eventList());
    uint64_t calls = 0;
    const uint32_t landed = seeker.seek(kSpan, [&](uint64_t done, uint64_t total) {
        ++calls;
        EXPECT_EQ(total, kSpan);
        return done < kSpan / 4;
    });
    EXPECT_GT(calls, 1u);
    EXPECT_LT(landed, kSpan / 2);
    EXPECT_EQ(landed % kSliceFrames, 0u);
    EXPECT_TRUE(song.render(kCheck) == slice(*reference, landed, kCheck))
        << "an abandoned seek still stands on the grid";
}

}  // namespace
}  // namespace doziveda
