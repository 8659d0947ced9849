// The grid renderer: whatever the request sizes, pauses or a start off the grid, the
// frames it gives out are the render's from time 0 at the same song frames.
#include "render/grid_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/seeker.h"
#include "support/test_song.h"

namespace doziveda {
namespace {

using testing::GridSong;
using testing::PlayedSong;

// The reference is the same song rendered from time 0 in one request, and every stretch is
// compared against it.
std::vector<int16_t> wholeRender(uint32_t frames) {
    PlayedSong reference;
    reference.renderer.startPlayback();
    return reference.render({frames});
}

std::vector<int16_t> stretch(const std::vector<int16_t>& pcm, size_t from, size_t frames) {
    return {pcm.begin() + 2 * from, pcm.begin() + 2 * (from + frames)};
}

TEST(GridRenderer, PausesKeepThePartOfASliceNotGivenOut) {
    const std::vector<int16_t> want = wholeRender(256 * 200);
    GridSong song;
    song.renderer.startPlayback();
    // 300 + 7 = 307 frames leaves the renderer inside the second 256-frame slice, which starts at
    // 256. The 205 frames left of that slice must be given out after the pause, not rendered
    // again.
    std::vector<int16_t> got = song.render({300, 7});
    song.renderer.paused = true;
    for (int16_t s : song.render({1000})) ASSERT_EQ(s, 0);
    EXPECT_EQ(song.renderer.songFrame(), 307);
    EXPECT_EQ(song.renderer.framesToSliceEnd(), 512u - 307);
    song.renderer.paused = false;
    const std::vector<int16_t> rest = song.render({44000, 1, 2000});
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, stretch(want, 0, got.size() / 2));
}

TEST(GridRenderer, AJumpOffTheGridGivesOutFromInsideTheSlice) {
    const std::vector<int16_t> want = wholeRender(256 * 200);
    // 40000 lands on 39936, 64 frames into its slice with 192 left; 42752 is on the grid with 256
    // left; 43000 lands on 42752 with 8 left.
    for (const uint32_t target : {40000u, 42752u, 43000u}) {
        GridSong song;
        song.renderer.startPlayback();
        song.render({1000});
        Seeker seeker(*song.player.synth(), *song.player.eventList());
        const uint32_t landed = seeker.seek(target);  // the slice holding the target
        ASSERT_EQ(landed, target / 256 * 256);
        // Passes how far the target lies past the landed slice's start, so that the renderer skips
        // that many frames of the slice.
        song.renderer.jumped(target - landed);
        EXPECT_EQ(song.renderer.songFrame(), target);
        EXPECT_EQ(song.renderer.framesToSliceEnd(), 256 - (target - landed));
        EXPECT_EQ(song.render({3, 600, 5000}), stretch(want, target, 5603)) << target;
    }
}

}  // namespace
}  // namespace doziveda
