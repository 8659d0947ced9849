// The stream directory and readers: offsets of streams, independent read
// positions, reading on past a stream into the next, and the end of the image.
#include "song/stream_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "song/song_error.h"

namespace doziveda {
namespace {

// An image with the given stream contents (streams not listed are empty).
std::vector<uint8_t> imageWith(const std::vector<std::pair<int, std::vector<uint8_t>>>& streams) {
    // The directory is 71 four-byte stream lengths (284 bytes), and the stream bodies follow it in
    // stream order with no gaps.
    std::vector<uint8_t> lengths(284, 0);
    std::vector<std::vector<uint8_t>> body(71);
    for (const auto& [k, bytes] : streams) body[k] = bytes;
    for (int k = 0; k < 71; ++k) {
        const uint32_t n = static_cast<uint32_t>(body[k].size());
        std::memcpy(&lengths[4 * k], &n, 4);
    }
    std::vector<uint8_t> image;
    image.reserve(1024);
    image.insert(image.end(), lengths.begin(), lengths.end());
    for (const auto& bytes : body) image.insert(image.end(), bytes.begin(), bytes.end());
    return image;
}

// Streams 0 and 20 add eight bytes before stream 63, so its offset moves, but reads of 63 and 64
// must return the same bytes in both images.
TEST(StreamTable, UnreadStreamsOnlyShiftLaterOffsets) {
    const auto plain = imageWith({{63, {1, 2}}, {64, {3}}});
    const auto padded = imageWith({{0, {9, 9, 9, 9, 9, 9, 9}}, {20, {8}}, {63, {1, 2}}, {64, {3}}});
    StreamTable a{}, b{};
    a.build(plain.data(), plain.size());
    b.build(padded.data(), padded.size());
    for (StreamTable* t : {&a, &b}) {
        EXPECT_EQ(t->readU8(64), 3u);
        EXPECT_EQ(t->readU8(63), 1u);
        EXPECT_EQ(t->readU8(63), 2u);
    }
}

TEST(StreamTable, ReadsAdvanceOnlyTheirOwnStream) {
    const auto image = imageWith({{63, {10, 11}}, {64, {20, 21}}});
    StreamTable t{};
    t.build(image.data(), image.size());
    EXPECT_EQ(t.readU8(63), 10u);
    // Reading stream 63 moved only its own cursor; stream 64 is still at its start.
    EXPECT_EQ(t.pos[64], 0u);
    EXPECT_EQ(t.readU8(64), 20u);
    EXPECT_EQ(t.readU8(63), 11u);
}

TEST(StreamTable, ReadingPastAStreamContinuesInTheNextNonEmptyOne) {
    const auto image = imageWith({{67, {1}}, {69, {0x34, 0x12, 0, 0}}});
    StreamTable t{};
    t.build(image.data(), image.size());
    EXPECT_EQ(t.readU8(67), 1u);
    EXPECT_EQ(t.readU32(67), 0x1234u);  // stream 68 is empty: the bytes of 69 follow
    // The bytes of 69 were consumed through stream 67's cursor, so 69's own position stays at its
    // start.
    EXPECT_EQ(t.pos[69], 0u);
}

TEST(StreamTable, LittleEndianValues) {
    // 45.9375 and -2.5 are exact in binary, so the reads can be compared with plain equality.
    double d = 45.9375;
    float f = -2.5f;
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), &d, 8);
    std::memcpy(bytes.data() + 8, &f, 4);
    const auto image = imageWith({{59, bytes}});
    StreamTable t{};
    t.build(image.data(), image.size());
    EXPECT_EQ(t.readF64(59), 45.9375);
    EXPECT_EQ(t.readF32(59), -2.5f);
}

TEST(StreamTable, RefusesReadsPastTheImageAndShortImages) {
    const auto image = imageWith({{70, {1, 2, 3}}});
    StreamTable t{};
    t.build(image.data(), image.size());
    // Stream 70 is the last and holds 3 bytes, so a four-byte read runs off the end of the image.
    EXPECT_THROW(t.readU32(70), SongError);
    // Streams 59 to 69 are empty, so only the 3 bytes of stream 70 lie beyond 59's position.
    EXPECT_THROW(t.takeSpan(59, 4), SongError);

    // 100 bytes cannot even hold the 284-byte directory.
    std::vector<uint8_t> shortImage(100, 0);
    EXPECT_THROW(t.build(shortImage.data(), shortImage.size()), SongError);

    auto lying = imageWith({{59, {1, 2}}});
    lying[4 * 59] = 200;  // says 200 bytes, holds 2
    EXPECT_THROW(t.build(lying.data(), lying.size()), SongError);
}

}  // namespace
}  // namespace doziveda
