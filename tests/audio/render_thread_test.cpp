// The fill step and the render thread, over a virtual ring whose play position the
// test moves: exactly the range played since the last fill is refilled, in one piece
// or two, with the song continuing from piece to piece.
#include "audio/render_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"
#include "support/test_song.h"
#include "virtual_sound_device.h"

namespace doziveda {
namespace {

using testing::PlayedSong;
using testing::VirtualSoundDevice;

// A render function that records each call and renders through the song's block
// renderer.
struct RecordingRender {
    struct Call {
        const int16_t* dst;
        uint32_t frames;
    };
    static void call(void* self, int16_t* dst, uint32_t frames) {
        auto& r = *static_cast<RecordingRender*>(self);
        r.calls.push_back({dst, frames});
        r.song->renderer.render(dst, frames);
        r.count.fetch_add(1);
    }
    RenderFunction function() { return {&RecordingRender::call, this}; }

    PlayedSong* song = nullptr;
    std::vector<Call> calls;
    std::atomic<int> count{0};
};

// A stream on a virtual ring that is playing, with the song's renderer playing too.
class FillStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.create();
        ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
        record.song = &song;
        thread.install(record.function());
        song.renderer.startPlayback();
        stream.play();
    }
    // The ring's frames from byte offset on, count frames, wrapping.
    std::vector<int16_t> ringFrames(uint32_t offset, uint32_t frames) const {
        std::vector<int16_t> out;
        const auto* ring = reinterpret_cast<const int16_t*>(device.ring->data());
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t at = (offset / 4 + i) % (kStreamBytes / 4);
            out.push_back(ring[2 * at]);
            out.push_back(ring[2 * at + 1]);
        }
        return out;
    }

    VirtualSoundDevice device;
    AudioStream stream;
    PlayedSong song;
    RecordingRender record;
    RenderThread thread{stream};
};

TEST_F(FillStepTest, EqualPositionsWriteNothing) {
    device.ring->advance(90000);
    thread.fillStep();
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(stream.writePos, 90000u);

    LockRegion region;
    stream.lock(region, 0, 0, kLockEntireBuffer);
    std::memset(region.ptr1, 0x5A, region.bytes1);
    stream.unlock(region);
    thread.fillStep();  // the device has not moved
    EXPECT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(stream.writePos, 90000u);
    for (uint32_t i = 0; i < kStreamBytes; ++i) ASSERT_EQ(device.ring->data()[i], 0x5A) << i;
}

TEST_F(FillStepTest, AWrappingRangeIsFilledInTwoPiecesThatContinueTheSong) {
    device.ring->advance(170000);
    thread.fillStep();            // frames 0 .. 42499 into bytes 0 .. 169999
    device.ring->advance(10400);  // the device goes round to 4000
    thread.fillStep();
    EXPECT_EQ(stream.writePos, 4000u);

    ASSERT_EQ(record.calls.size(), 3u);
    EXPECT_EQ(record.calls[1].dst, reinterpret_cast<const int16_t*>(device.ring->data() + 170000));
    EXPECT_EQ(record.calls[1].frames, 1600u);
    EXPECT_EQ(record.calls[2].dst, reinterpret_cast<const int16_t*>(device.ring->data()));
    EXPECT_EQ(record.calls[2].frames, 1000u);

    // The same requests on a freshly loaded song: the second piece carries on where
    // the first ended (the note of frame 43000 is in it).
    PlayedSong reference;
    reference.renderer.startPlayback();
    const std::vector<int16_t> want = reference.render({42500, 1600, 1000});
    // Bytes 0..3999 now hold the second piece; the rest of the first fill is intact.
    const std::vector<int16_t> got = ringFrames(4000, 41500);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 2 * 1000));
    const std::vector<int16_t> wrapped = ringFrames(170000, 2600);
    EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), want.begin() + 2 * 42500));
    int loud = 0;
    for (int16_t s : wrapped) loud += s > 1000 || s < -1000;
    EXPECT_GT(loud, 1000);
}

TEST_F(FillStepTest, ARequestOf600FramesIsThreeSlicesEachAfterItsOwnEvents) {
    device.ring->advance(600 * 4);
    thread.fillStep();
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(record.calls[0].frames, 600u);

    // By hand: events of 0..255, slice; events of 256..511, slice; events of
    // 512..599, slice.
    PlayedSong reference;
    std::vector<int16_t> want;
    float left[256];
    float right[256];
    for (uint32_t n : {256u, 256u, 88u}) {
        reference.player.eventList()->advance(*reference.player.synth(), n);
        reference.player.synth()->render(left, right, n);
        for (uint32_t i = 0; i < n; ++i) {
            want.push_back(toPcm16(left[i], 1.0f));
            want.push_back(toPcm16(right[i], 1.0f));
        }
    }
    EXPECT_EQ(ringFrames(0, 600), want);

    // The note-on of frame 300 sounds from its slice's start, 256; the first slice is
    // silent.
    const std::vector<int16_t> got = ringFrames(0, 600);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(got[2 * i], 0) << i;
    EXPECT_NE(got[2 * 260], 0);
}

// A fill is late when the device played more than half the ring (88,200 bytes) since
// the previous fill; the longest gap is kept, in bytes played.
TEST_F(FillStepTest, CountsLateFillsAndTheLongestGap) {
    struct Step {
        uint32_t advance;  // bytes the device plays before the fill
        uint64_t late;     // late fills so far
        uint64_t longest;  // longest gap so far
    };
    const Step steps[] = {
        {44100, 0, 44100}, {88200, 0, 88200}, {88204, 1, 88204}, {0, 1, 88204}, {176400, 2, 176400},
    };
    uint64_t fills = 0;
    for (const Step& step : steps) {
        device.ring->advance(step.advance);
        thread.fillStep();
        const FillStats stats = thread.fillStats();
        EXPECT_EQ(stats.fills, ++fills);
        EXPECT_EQ(stats.lateFills, step.late) << "after " << step.advance;
        EXPECT_EQ(stats.longestGapBytes, step.longest) << "after " << step.advance;
    }
}

TEST(RenderThread, WakesOnItsOwnAndRefillsWhatThePositionPassed) {
    VirtualSoundDevice device;
    device.create();
    AudioStream stream;
    ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
    PlayedSong song;
    song.renderer.startPlayback();
    RecordingRender record;
    record.song = &song;
    record.calls.reserve(16);
    RenderThread thread(stream);
    thread.start();
    thread.install(record.function());
    stream.play();
    device.ring->advance(4000);

    // Woken by its 250 ms time-out only: nothing signals the event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (record.count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.stop();
    ASSERT_EQ(record.count.load(), 1);
    EXPECT_EQ(record.calls[0].frames, 1000u);
    EXPECT_EQ(stream.writePos, 4000u);
    EXPECT_FALSE(thread.priority().empty());
}

}  // namespace
}  // namespace doziveda
