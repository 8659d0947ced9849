// The block player: a host's blocks of any size, 0 frames included, with events timed
// inside them, give the song with the same part written into it, one slice later;
// a relocate gives what the song has at the new position.
#include "render/block_player.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/block_renderer.h"
#include "render/seeker.h"
#include "song/player.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

struct PartEvent {
    int64_t frame;
    uint8_t status, data1, data2;
};
// Off the grid, on a slice start (768), a repeated note whose note-on comes before the
// old note's note-off at the same frame (3000), controller moves.
const PartEvent kPart[] = {
    {90, 0x90, 60, 100},  {333, 0xB0, 1, 30},   {768, 0x90, 64, 90},  {768, 0x80, 60, 0},
    {1500, 0x90, 67, 70}, {3000, 0x90, 64, 120}, {3000, 0x80, 64, 0}, {3100, 0xB0, 13, 80},
    {4000, 0x80, 67, 0},  {5000, 0x80, 64, 0},
};
constexpr uint32_t kFrames = 6000;

std::vector<uint8_t> songImage(bool withPart) {
    SongWriter song = fixtures::sawSong(0);
    song.setSamplesPerTick(1.0);
    song.synth().channels[0].polyphony = 8;
    song.addNote(0, 2000, 2500, 50, 80);  // the song's own
    if (withPart) {
        for (const PartEvent& e : kPart) {
            if ((e.status & 0xF0) == 0x80) song.addNoteOff(0, e.frame, e.data1);
            if ((e.status & 0xF0) == 0x90) song.addNoteOn(0, e.frame, e.data1, e.data2);
            if ((e.status & 0xF0) == 0xB0) song.addController(0, e.frame, e.data1, e.data2);
        }
    }
    return song.write();
}

// A song image rendered from time 0, as float frames (left, right).
std::vector<float> rendered(const std::vector<uint8_t>& image, uint32_t frames) {
    Player player;
    player.load(image.data(), image.size(), {});
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    const uint32_t whole = (frames + 255) / 256 * 256;
    std::vector<int16_t> pcm(2 * whole);
    std::vector<float> floats(2 * whole);
    renderer.render(pcm.data(), whole, floats.data());
    floats.resize(2 * frames);
    return floats;
}

// The song (with the part written into it), as float frames (left, right) from time 0.
std::vector<float> writtenSong(uint32_t frames, bool withPart = true) {
    return rendered(songImage(withPart), frames);
}

struct Host {
    Host() : image(songImage(false)) {
        player.load(image.data(), image.size(), {});
        blocks.attach(player.synth(), player.eventList());
    }
    // Runs blocks of the given sizes (repeated) over frames host frames, sending each
    // event in the block that holds its frame; returns the output, interleaved.
    std::vector<float> run(const std::vector<uint32_t>& sizes, uint32_t frames, int64_t from = 0, bool part = true) {
        std::vector<float> out;
        size_t next = part ? 0 : std::size(kPart);
        while (next < std::size(kPart) && kPart[next].frame < from) ++next;
        int64_t at = from;
        for (size_t k = 0; at < from + frames; ++k) {
            const uint32_t n = std::min<uint32_t>(sizes[k % sizes.size()], static_cast<uint32_t>(from + frames - at));
            while (next < std::size(kPart) && kPart[next].frame < at + n) {
                const PartEvent& e = kPart[next++];
                EXPECT_TRUE(blocks.input(static_cast<uint32_t>(e.frame - at), e.status, e.data1, e.data2));
            }
            std::vector<float> left(n), right(n);
            blocks.render(left.data(), right.data(), n);
            for (uint32_t i = 0; i < n; ++i) {
                out.push_back(left[i]);
                out.push_back(right[i]);
            }
            at += n;
        }
        return out;
    }
    std::vector<uint8_t> image;
    Player player;
    BlockPlayer blocks;
};

TEST(BlockPlayer, AnyBlockSizesGiveTheWrittenSongOneSliceLater) {
    // Host frame h sounds song frame h - 256.
    std::vector<float> want(2 * BlockPlayer::kLatencyFrames, 0.0f);
    const std::vector<float> song = writtenSong(kFrames - BlockPlayer::kLatencyFrames);
    want.insert(want.end(), song.begin(), song.end());
    const std::vector<std::vector<uint32_t>> sizes = {{64}, {97}, {256}, {1024}, {0, 1, 64, 97, 1024}};
    for (const std::vector<uint32_t>& s : sizes) {
        Host host;
        const std::vector<float> got = host.run(s, kFrames);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << "blocks of " << s.front() << " (first of " << s.size() << "), value " << i;
        }
    }
}

TEST(BlockPlayer, ARelocateGivesWhatTheSongHasThere) {
    const std::vector<float> song = writtenSong(kFrames, false);
    for (const int64_t target : {int64_t{100}, int64_t{256}, int64_t{2345}, int64_t{2560}}) {
        Host host;
        Seeker seeker(*host.player.synth(), *host.player.eventList());  // its checkpoint at time 0
        host.run({97}, 1000);  // play a while, then the host jumps
        seeker.forgetPosition();
        seeker.seek(BlockPlayer::sliceFor(target));
        host.blocks.locate(target);
        EXPECT_EQ(host.blocks.blockStart(), target);
        // From the jump on, the song as it is there (nothing played live now).
        const std::vector<float> got = host.run({64}, 2000, target, false);
        for (int64_t h = target; h < target + 2000; ++h) {
            const int64_t s = h - BlockPlayer::kLatencyFrames;
            const size_t i = static_cast<size_t>(h - target);
            if (s < 0) {
                ASSERT_EQ(got[2 * i], 0.0f) << target << " at " << h;
                continue;
            }
            ASSERT_EQ(got[2 * i], song[2 * s]) << target << " at " << h;
            ASSERT_EQ(got[2 * i + 1], song[2 * s + 1]) << target << " at " << h;
        }
    }
}

TEST(BlockPlayer, FollowsASeekMadeUnderTheRenderer) {
    // A player's controller moves the song itself and tells the renderer it jumped;
    // the blocks then follow: the next block sounds the song from there, a slice late
    // as always, and an event waiting moves with the song.
    const std::vector<float> song = writtenSong(kFrames, false);
    Host host;
    Seeker seeker(*host.player.synth(), *host.player.eventList());
    host.run({97}, 1000, 0, false);
    EXPECT_EQ(host.blocks.followRenderer(), 0);
    seeker.forgetPosition();
    seeker.seek(2560);
    host.blocks.renderer().jumped();
    EXPECT_EQ(host.blocks.followRenderer(), 2560 - (1000 - int64_t{BlockPlayer::kLatencyFrames}));
    EXPECT_EQ(host.blocks.blockStart(), 2560 + int64_t{BlockPlayer::kLatencyFrames});
    const std::vector<float> got = host.run({64}, 2000, host.blocks.blockStart(), false);
    for (size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(got[2 * i], song[2 * (2560 + i)]) << i;
        ASSERT_EQ(got[2 * i + 1], song[2 * (2560 + i) + 1]) << i;
    }
}

// A switch read once per block (the song's own events off) acts from the first slice
// that starts at or after the frame given: the song's note-on at 2000 (slice 1792)
// plays when the switch waits for 2048, and its note-off at 4500 is passed over.
TEST(BlockPlayer, TheSongEventsSwitchWaitsForItsSlice) {
    auto render = [](bool noteOn, bool noteOff) {
        SongWriter song = fixtures::sawSong(0);
        song.setSamplesPerTick(1.0);
        song.synth().channels[0].polyphony = 8;
        if (noteOn) song.addNoteOn(0, 2000, 50, 80);
        if (noteOff) song.addNoteOff(0, 4500, 50);
        return rendered(song.write(), kFrames);
    };
    struct Case {
        int64_t from;
        bool noteOn, noteOff;  // what of the song's note still plays
    };
    const Case cases[] = {{2001, true, false}, {2048, true, false}, {1792, false, false}, {4600, true, true}};
    for (const Case& c : cases) {
        const std::vector<float> want = render(c.noteOn, c.noteOff);
        Host host;
        host.blocks.setSongEventsFrom(false, c.from);
        const std::vector<float> got = host.run({97}, kFrames + BlockPlayer::kLatencyFrames, 0, false);
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i + 2 * BlockPlayer::kLatencyFrames], want[i]) << "switch from " << c.from << ", value " << i;
        }
    }
}

}  // namespace
}  // namespace doziveda
