// Live input on the slice grid: a part played live sounds, sample for sample, as the
// same part written into the song, whatever the sizes of the requests; the song's own
// events can be left out while its clock runs on; late events act at the next slice.
#include "render/live_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/grid_renderer.h"
#include "song/player.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

// One frame per tick. The part: notes and controller moves off the grid, a note-on
// and a note-off exactly on a slice start (512), and a repeated note whose note-on
// arrives before the old note's note-off at the same frame (2000).
struct PartEvent {
    int64_t frame;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};
const PartEvent kPart[] = {
    {100, 0x90, 60, 100}, {300, 0x90, 64, 90},  {512, 0x80, 60, 0},  {512, 0x90, 67, 80},
    {700, 0xB0, 1, 20},   {1024, 0x90, 72, 60}, {1500, 0x80, 64, 0}, {2000, 0x90, 72, 110},
    {2000, 0x80, 72, 0},  {2100, 0xB0, 13, 90}, {2560, 0x90, 48, 0}, {3000, 0x80, 67, 0},
    {3333, 0x80, 72, 0},
};

std::vector<uint8_t> songImage(bool withPart) {
    SongWriter song = fixtures::sawSong(0);
    song.setSamplesPerTick(1.0);
    song.synth().channels[0].polyphony = 8;
    // The song's own events, on channel 0 too, so that both interleave.
    song.addNote(0, 256, 3000, 55, 70);
    song.addController(0, 1024, 1, 90);
    if (withPart) {
        for (const PartEvent& e : kPart) {
            switch (e.status & 0xF0) {
                case 0x80: song.addNoteOff(0, e.frame, e.data1); break;
                case 0x90: song.addNoteOn(0, e.frame, e.data1, e.data2); break;
                default: song.addController(0, e.frame, e.data1, e.data2); break;
            }
        }
    }
    return song.write();
}

struct Played {
    explicit Played(bool withPart) : image(songImage(withPart)) {
        player.load(image.data(), image.size(), {});
        renderer.synth = player.synth();
        renderer.events = player.eventList();
        renderer.startPlayback();
    }
    std::vector<int16_t> render(const std::vector<uint32_t>& requests) {
        std::vector<int16_t> out;
        for (uint32_t frames : requests) {
            std::vector<int16_t> piece(2 * static_cast<size_t>(frames));
            renderer.render(piece.data(), frames);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }
    std::vector<uint8_t> image;
    Player player;
    GridRenderer renderer;
};

TEST(LiveInput, APartPlayedLiveSoundsAsThePartWrittenIntoTheSong) {
    const uint32_t total = 4096 + 77;
    Played written(true);
    const std::vector<int16_t> want = written.render({total});
    const std::vector<std::vector<uint32_t>> requestSets = {
        {total}, {1, 97, 255, 257, 1023, 2521, 0, 19}, std::vector<uint32_t>(total / 64 + 1, 64)};
    for (const std::vector<uint32_t>& requests : requestSets) {
        Played live(false);
        LiveInput input;
        live.renderer.input = &input;
        // Each event arrives before the slice it acts in is rendered: a request up to
        // frame F renders slices up to the one holding F - 1, which a note-off at the
        // next slice's first frame still belongs to.
        std::vector<int16_t> got;
        size_t next = 0;
        uint32_t given = 0;
        for (uint32_t r : requests) {
            const uint32_t n = std::min(r, total - given);
            while (next < std::size(kPart) && kPart[next].frame <= int64_t(given) + n + 256) {
                ASSERT_TRUE(input.add(kPart[next].frame, kPart[next].status, kPart[next].data1, kPart[next].data2));
                ++next;
            }
            const std::vector<int16_t> piece = live.render({n});
            got.insert(got.end(), piece.begin(), piece.end());
            given += n;
        }
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want) << "requests of " << requests.size();
        EXPECT_EQ(input.pending(), 0u);
    }
}

TEST(LiveInput, TheSongsOwnEventsCanBeLeftOutWhileItsClockRuns) {
    // The song with its part, its events left out, sounds as the song without any
    // events: silence here, with the clock where it would be.
    Played muted(true);
    muted.renderer.songEvents = false;
    const std::vector<int16_t> got = muted.render({1000, 3000});
    for (int16_t s : got) ASSERT_EQ(s, 0);
    EXPECT_EQ(muted.player.eventList()->now, 4096);
    // Back on: the song's later events play (its controller of 1024 was passed over).
    muted.renderer.songEvents = true;
    EXPECT_EQ(muted.player.eventList()->next, muted.player.eventList()->count);
}

TEST(LiveInput, EventsActAtTheirSlicesStartAndLateOnesAtTheNextSlice) {
    struct Heard {
        std::vector<Event> events;
        static void call(void* self, const Event& e) { static_cast<Heard*>(self)->events.push_back(e); }
    } heard;
    Played live(false);
    LiveInput input;
    input.listen({&Heard::call, &heard});
    live.renderer.input = &input;
    EXPECT_TRUE(input.add(10, 0x90, 60, 100));
    EXPECT_TRUE(input.add(256, 0x80, 60, 0));  // counts at 255: the first slice
    EXPECT_TRUE(input.add(256, 0x93, 61, 0));  // velocity 0: a note-off, at 255
    EXPECT_FALSE(input.add(300, 0xE0, 0, 64)); // pitch bend: not an engine event
    EXPECT_FALSE(input.add(300, 0xB0, 64, 127));  // controller above 33
    live.render({256});
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[0].time, 10);
    EXPECT_EQ(heard.events[1].time, 255);
    EXPECT_EQ(heard.events[1].status, 0x80);
    EXPECT_EQ(heard.events[2].status, 0x83);
    // Too late for its slice (frame 100 is past): it acts at the next slice, 256.
    EXPECT_TRUE(input.add(100, 0x90, 62, 90));
    live.render({10});
    ASSERT_EQ(heard.events.size(), 4u);
    EXPECT_EQ(heard.events[3].time, 256);
}

TEST(LiveInput, AFullQueueDropsAndCounts) {
    LiveInput input;
    for (uint32_t k = 0; k < LiveInput::kCapacity; ++k) ASSERT_TRUE(input.add(k, 0x90, 60, 100));
    EXPECT_FALSE(input.add(5, 0x90, 61, 100));
    EXPECT_EQ(input.dropped(), 1u);
    input.clear();
    EXPECT_EQ(input.pending(), 0u);
}

}  // namespace
}  // namespace doziveda
