// The level meter around the grid renderer: the samples are the song's from time 0,
// whatever the requests, and the levels and song time of each slice are kept by
// output frame.
#include "audio/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/test_song.h"

namespace doziveda {
namespace {

using testing::GridSong;
using testing::PlayedSong;

TEST(LevelMeter, RendersTheSongOnTheSliceGridWhateverTheRequests) {
    const std::initializer_list<uint32_t> requests = {600, 1, 2599, 11025, 7};
    PlayedSong reference;
    reference.renderer.startPlayback();
    // 14,232 frames requested; the render from time 0 in whole slices past them.
    std::vector<int16_t> want = reference.render({56 * 256});
    want.resize(2 * 14232);

    GridSong song;
    song.renderer.startPlayback();
    LevelMeter meter(song.renderer);
    const RenderFunction render = meter.function();
    std::vector<int16_t> got;
    for (uint32_t frames : requests) {
        std::vector<int16_t> piece(2 * frames);
        render.call(render.context, piece.data(), frames);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, want);
}

TEST(LevelMeter, KeepsEachSlicesPeaksAndSongTimeByOutputFrame) {
    GridSong song;
    LevelMeter meter(song.renderer);
    const RenderFunction render = meter.function();
    std::vector<int16_t> pcm(2 * 4096);
    render.call(render.context, pcm.data(), 4096);  // not playing: output frames 0..4095, no levels
    LevelMeter::Levels levels;
    EXPECT_FALSE(meter.read(0, 4096, levels));
    int64_t songFrame = -1;
    EXPECT_FALSE(meter.songFrameAt(100, songFrame));

    song.renderer.startPlayback();
    render.call(render.context, pcm.data(), 4096);
    // Output frames 4096.. are song frames 0..; song frames 0..255 are silent (the
    // first note is at 300), 256..4095 play channel 0.
    ASSERT_TRUE(meter.read(4096, 4096 + 256, levels));
    EXPECT_EQ(levels.left, 0.0f);
    EXPECT_EQ(levels.channels[0], 0.0f);
    ASSERT_TRUE(meter.songFrameAt(4096 + 300, songFrame));
    EXPECT_EQ(songFrame, 300);

    ASSERT_TRUE(meter.read(4096 + 256, 8192, levels));
    int peakLeft = 0;
    int peakRight = 0;
    for (size_t i = 256; i < 4096; ++i) {
        peakLeft = std::max(peakLeft, std::abs(static_cast<int>(pcm[2 * i])));
        peakRight = std::max(peakRight, std::abs(static_cast<int>(pcm[2 * i + 1])));
    }
    EXPECT_EQ(levels.left, static_cast<float>(peakLeft) / 32767.0f);
    EXPECT_EQ(levels.right, static_cast<float>(peakRight) / 32767.0f);
    EXPECT_GT(levels.channels[0], 0.0f);
    for (int c = 1; c < LevelMeter::kChannels; ++c) EXPECT_EQ(levels.channels[c], 0.0f) << c;

    // Frames not rendered yet are not in the history.
    EXPECT_FALSE(meter.read(8192, 12288, levels));
}

}  // namespace
}  // namespace doziveda
