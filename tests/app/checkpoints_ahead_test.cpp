// Checkpoints made ahead: a thread renders its own copy of the song from time 0 and
// keeps a checkpoint every spacing; a seeker that consults them renders at most one
// spacing and lands exactly where the song rendered from time 0 would be, under the
// mute mask the checkpoints were made with. A new mask starts them again; their
// memory stays within its limit.
#include "app/checkpoints_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/synth.h"
#include "loading/loaded_song.h"
#include "render/block_renderer.h"
#include "render/seeker.h"
#include "render/snapshot.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

constexpr uint32_t kSecond = 44100;
constexpr uint32_t kSpacing = 40 * kSliceFrames;  // 0.23 s
constexpr uint32_t kCheck = 4 * kSliceFrames;     // frames compared after a jump

// Two channels of notes through four seconds; channel 1 feeds a bus with a delay, so
// that muting it changes the bus's state for long.
std::vector<uint8_t> songImage() {
    SongWriter song = fixtures::sawSong(0);
    Channel& second = song.synth().channels[1];
    second = song.synth().channels[0];
    Bus& bus = song.synth().buses[0];
    bus.sendMask = 0b10;
    bus.level = 1.0f;
    bus.delayLeft.enabled = 1;
    bus.delayLeft.time = 0.3f;
    bus.delayLeft.feedback = 0.5f;
    bus.delayLeft.mix = 0.5f;
    song.setSamplesPerTick(441.0);  // 100 ticks per second
    for (int k = 0; k < 16; ++k) {
        song.addNote(0, 25 * k, 20, 48 + (k % 5) * 2, 100);
        song.addNote(1, 25 * k + 10, 30, 60 + (k % 7), 90);
    }
    return song.write();
}

std::unique_ptr<LoadedSong> loaded(const std::vector<uint8_t>& image) {
    auto song = std::make_unique<LoadedSong>();
    song->input.image = image;
    song->input.name = "test song";
    song->player.load(song->input.image.data(), song->input.image.size(), {});
    return song;
}

std::vector<int16_t> render(LoadedSong& song, uint32_t frames) {
    BlockRenderer renderer;
    renderer.synth = song.player.synth();
    renderer.events = song.player.eventList();
    renderer.startPlayback();
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    renderer.render(pcm.data(), frames);
    return pcm;
}

// The song from time 0 under muteMask.
std::vector<int16_t> reference(const std::vector<uint8_t>& image, uint32_t frames, uint32_t muteMask) {
    std::unique_ptr<LoadedSong> song = loaded(image);
    song->player.synth()->muteMask = muteMask;
    return render(*song, frames);
}

std::vector<int16_t> stretch(const std::vector<int16_t>& pcm, uint32_t from, uint32_t frames) {
    return {pcm.begin() + static_cast<ptrdiff_t>(2 * from), pcm.begin() + static_cast<ptrdiff_t>(2 * (from + frames))};
}

class Ahead : public ::testing::Test {
protected:
    std::unique_ptr<CheckpointsAhead> make(uint32_t mask, size_t limit = CheckpointsAhead::kDefaultMemoryLimitBytes) {
        return std::make_unique<CheckpointsAhead>([this] { return loaded(image); }, mask, kSpacing, limit);
    }
    // Seeks a song of its own with the checkpoints under mask and checks what it
    // plays, and that no seek rendered more than one spacing.
    void expectJumpsExact(const CheckpointsAhead& ahead, uint32_t mask, uint32_t spacing) {
        const std::vector<int16_t> whole = reference(image, 5 * kSecond, mask);
        std::unique_ptr<LoadedSong> song = loaded(image);
        song->player.synth()->muteMask = mask;
        Seeker seeker(*song->player.synth(), *song->player.eventList());
        seeker.setCheckpointSource([&ahead, mask](uint32_t frame) { return ahead.latest(frame, mask); });
        for (const uint32_t target : {3 * kSecond + 1000, kSecond, 2 * kSpacing, 4 * kSecond, 0u}) {
            SCOPED_TRACE(target);
            uint64_t rendered = 0;
            seeker.forgetPosition();
            const uint32_t landed = seeker.seek(target, [&rendered](uint64_t, uint64_t total) {
                rendered = total;
                return true;
            });
            EXPECT_EQ(landed, target - target % kSliceFrames);
            EXPECT_LT(rendered, spacing);
            EXPECT_TRUE(render(*song, kCheck) == stretch(whole, landed, kCheck));
        }
    }

    std::vector<uint8_t> image = songImage();
};

TEST_F(Ahead, JumpsFromTheCheckpointsLandWhereTheSongFromTimeZeroWouldBe) {
    const uint32_t mask = 0b1;
    auto ahead = make(mask);
    ahead->waitDone();
    const CheckpointsAhead::Progress made = ahead->progress();
    EXPECT_TRUE(made.done);
    // Four seconds of notes, then their release and a second of silence.
    EXPECT_GT(made.reached, 5 * kSecond);
    EXPECT_EQ(made.checkpoints, made.reached / kSpacing + (made.reached % kSpacing != 0 ? 1 : 0));
    EXPECT_EQ(ahead->latest(kSpacing - 1, mask)->frame(), 0);
    EXPECT_EQ(ahead->latest(kSpacing, mask)->frame(), static_cast<int32_t>(kSpacing));
    EXPECT_EQ(ahead->latest(kSpacing, 0), nullptr) << "another mask's checkpoints are not these";
    expectJumpsExact(*ahead, mask, kSpacing);
}

TEST_F(Ahead, ANewMaskStartsThemAgain) {
    auto ahead = make(0);
    ahead->waitDone();
    ahead->follow(0b10);
    EXPECT_EQ(ahead->latest(4 * kSecond, 0), nullptr);
    ahead->waitDone();
    expectJumpsExact(*ahead, 0b10, kSpacing);
}

TEST_F(Ahead, TheirMemoryStaysWithinItsLimit) {
    // Room for about six checkpoints of the song: the spacing doubles until all fit.
    size_t one = 0;
    {
        auto probe = make(0);
        probe->waitDone();
        one = probe->progress().memoryBytes / probe->progress().checkpoints;
    }
    const size_t limit = 6 * one;
    auto ahead = make(0, limit);
    ahead->waitDone();
    const CheckpointsAhead::Progress made = ahead->progress();
    EXPECT_LE(made.memoryBytes, limit);
    EXPECT_GE(made.spacingFrames, 4 * kSpacing);
    expectJumpsExact(*ahead, 0, made.spacingFrames);
}

TEST_F(Ahead, ASongThatDoesNotLoadMakesNone) {
    CheckpointsAhead ahead([]() -> std::unique_ptr<LoadedSong> { throw CommandError("no song"); }, 0);
    ahead.waitDone();
    EXPECT_EQ(ahead.progress().checkpoints, 0u);
    EXPECT_EQ(ahead.latest(0, 0), nullptr);
    ahead.follow(1);
    EXPECT_TRUE(ahead.progress().done);
}

}  // namespace
}  // namespace doziveda
