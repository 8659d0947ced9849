// The block renderer: conversion to 16-bit, silence before playback, slicing of a
// request and the event clock.
#include "render/block_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "song/player.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

// The cases require the volume to multiply the sample before scaling by 32767, truncation toward
// zero, and clipping to ±32767. So 0.5 gives 16383 rather than 16384, -0.5 gives -16383, 0.25 at
// volume 2 behaves as 0.5, NaN becomes 0 and infinity clips to 32767.
TEST(BlockRenderer, ConversionClipsAndTruncates) {
    struct Case {
        float sample, volume;
        int16_t want;
    };
    const Case cases[] = {
        {1.5f, 1.0f, 32767},   {-1.5f, 1.0f, -32767}, {1.0f, 1.0f, 32767},     {-1.0f, 1.0f, -32767},
        {0.5f, 1.0f, 16383},   {-0.5f, 1.0f, -16383}, {0.0f, 1.0f, 0},         {0.25f, 2.0f, 16383},
        {0.75f, 2.0f, 32767},  {0.5f, 0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
        {std::numeric_limits<float>::infinity(), 1.0f, 32767},
    };
    for (const Case& c : cases) EXPECT_EQ(toPcm16(c.sample, c.volume), c.want) << c.sample << " x " << c.volume;
}

// Writes one note (key 60, velocity 100, lasting 960) on channel 0 of the saw fixture. The
// renderer is pointed at the player's own synthesiser and event list, so it advances the player's
// clock.
class BlockRendering : public ::testing::Test {
protected:
    void SetUp() override {
        SongWriter song = fixtures::sawSong();
        song.addNote(0, 0, 960, 60, 100);
        image = song.write();
        player.load(image.data(), image.size(), {});
        renderer.synth = player.synth();
        renderer.events = player.eventList();
    }
    std::vector<uint8_t> image;
    Player player;
    BlockRenderer renderer;
};

TEST_F(BlockRendering, SilentAndClockStoppedUntilPlaybackStarts) {
    // Filled with 7 so that silence has to be written, not merely left in place; the buffer holds
    // two interleaved samples per frame.
    std::vector<int16_t> pcm(2 * 600, 7);
    renderer.render(pcm.data(), 600);
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
    EXPECT_EQ(player.eventList()->now, 0);
    EXPECT_TRUE(renderer.startPlayback());
    EXPECT_FALSE(renderer.startPlayback());  // a second start does nothing
    renderer.render(pcm.data(), 600);
    EXPECT_EQ(player.eventList()->now, 600);  // 256 + 256 + 88
    bool sound = false;
    for (int16_t s : pcm) sound = sound || s != 0;
    EXPECT_TRUE(sound);
}

TEST_F(BlockRendering, ZeroFramesWriteNothing) {
    renderer.startPlayback();
    int16_t untouched[2] = {5, 5};
    // Zero frames after playback has started must neither write into the buffer nor move the
    // clock.
    renderer.render(untouched, 0);
    EXPECT_EQ(untouched[0], 5);
    EXPECT_EQ(player.eventList()->now, 0);
}

}  // namespace
}  // namespace doziveda
