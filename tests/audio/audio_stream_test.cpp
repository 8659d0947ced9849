// The looping ring and the stream over it: the distance played around the ring,
// locked ranges in one or two pieces, the device side reading from the play position,
// and the silent device's clock.
#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/silent_sound_device.h"
#include "virtual_sound_device.h"

namespace doziveda {
namespace {

using testing::VirtualSoundDevice;

TEST(AudioStream, AvailableIsTheDistancePlayedAroundTheRing) {
    struct Case {
        uint32_t last;
        uint32_t play;
        uint32_t want;
    };
    const Case cases[] = {
        {0, 0, 0},               // nothing played
        {90000, 90000, 0},       // equal positions
        {0, 4000, 4000},         // forward
        {170000, 4000, 10400},   // wrapped: 4000 - 170000 + 176400
        {4000, 170000, 166000},  // forward, most of the ring
        {176396, 0, 4},          // the last frame
        {400000, 0, 0},          // beyond the ring: still negative after one size
    };
    for (const Case& c : cases) {
        VirtualSoundDevice device;
        device.create();
        AudioStream stream;
        ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
        EXPECT_EQ(stream.size, kStreamBytes);
        EXPECT_EQ(stream.writePos, 0u);
        device.ring->play();
        device.ring->advance(c.play);
        uint32_t play = 12345;
        EXPECT_EQ(stream.available(c.last, play), c.want) << c.last << " -> " << c.play;
        EXPECT_EQ(play, c.play);
    }
}

TEST(AudioStream, WithoutABufferNothingIsAvailableOrLocked) {
    AudioStream stream;
    stream.size = kStreamBytes;
    uint32_t play = 7;
    EXPECT_EQ(stream.available(0, play), 0u);
    EXPECT_EQ(play, 0u);
    LockRegion region;
    region.bytes1 = 99;
    stream.lock(region, 0, kStreamBytes, kLockEntireBuffer);
    EXPECT_EQ(region.ptr1, nullptr);
    EXPECT_EQ(region.bytes1, 0u);
    stream.play();  // does nothing
}

TEST(RingSoundBuffer, LockGivesOnePieceOrTwoWhenTheRangeWraps) {
    struct Case {
        uint32_t offset;
        uint32_t bytes;
        uint32_t flags;
        uint32_t wantOffset1;
        uint32_t wantBytes1;
        uint32_t wantBytes2;  // 0: no second piece
    };
    const Case cases[] = {
        {0, 4000, 0, 0, 4000, 0},
        {172400, 4000, 0, 172400, 4000, 0},           // up to the end exactly
        {170000, 10400, 0, 170000, 6400, 4000},       // wraps
        {176396, 8, 0, 176396, 4, 4},                 // one frame each side
        {1000, 176400, 0, 1000, 175400, 1000},        // the whole ring from inside
        {5000, 12, kLockEntireBuffer, 0, 176400, 0},  // the flag overrides the range
    };
    for (const Case& c : cases) {
        RingSoundBuffer ring(kStreamBytes);
        LockRegion region;
        ring.lock(c.offset, c.bytes, c.flags, region);
        EXPECT_EQ(region.ptr1, ring.data() + c.wantOffset1) << c.offset << "+" << c.bytes;
        EXPECT_EQ(region.bytes1, c.wantBytes1) << c.offset << "+" << c.bytes;
        EXPECT_EQ(region.bytes2, c.wantBytes2) << c.offset << "+" << c.bytes;
        EXPECT_EQ(region.ptr2, c.wantBytes2 == 0 ? nullptr : ring.data()) << c.offset << "+" << c.bytes;
    }
}

TEST(RingSoundBuffer, TheDeviceReadsFromThePlayPositionOnceItPlays) {
    RingSoundBuffer ring(16);
    LockRegion region;
    ring.lock(0, 16, kLockEntireBuffer, region);
    for (uint8_t i = 0; i < 16; ++i) region.ptr1[i] = static_cast<uint8_t>(i + 1);
    ring.unlock(region);

    uint8_t out[12];
    ring.consume(out, 12);  // not playing: silence, the position stays
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    EXPECT_EQ(ring.currentPosition(), 0u);

    ring.play();
    ring.consume(out, 12);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[11], 12);
    ring.consume(out, 8);  // 13..16, then round to 1..4
    const uint8_t want[] = {13, 14, 15, 16, 1, 2, 3, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]);
    EXPECT_EQ(ring.currentPosition(), 4u);
    EXPECT_EQ(ring.bytesPlayed(), 20u);
}

TEST(SilentSoundDevice, ThePlayPositionFollowsTheClockFromTheStartOfPlayback) {
    SilentSoundDevice device;
    AudioStream stream;
    ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stream.buffer->bytesPlayed(), 0u);  // stands still until played

    const auto started = std::chrono::steady_clock::now();
    stream.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const uint64_t played = stream.buffer->bytesPlayed();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(played % 4, 0u);  // whole frames
    EXPECT_GE(played, 4u * 44100u * 60u / 1000u);
    EXPECT_LE(static_cast<double>(played), 4.0 * 44100.0 * elapsed + 4.0);
    uint32_t play = 1;
    stream.available(0, play);
    EXPECT_EQ(play % 4, 0u);
    EXPECT_LT(play, kStreamBytes);
}

}  // namespace
}  // namespace doziveda
