// The stamp of a General MIDI collection: its CRC-32 is zlib's, byte for byte, so
// that stamps made by the program, by the page's toolchain and by any zip tool agree.
#include "authoring/gm_collection_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace doziveda {
namespace {

TEST(GmCollectionStamp, ChecksumIsZlibsCrc32) {
    std::vector<uint8_t> pattern(70000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>((i * 131u) ^ (i >> 7));
    const std::string text = "123456789";
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>(text.begin(), text.end()), pattern};
    for (const std::vector<uint8_t>& bytes : inputs) {
        const uLong want = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
        const GmCollectionStamp stamp = stampGmCollection(bytes, 12345);
        EXPECT_EQ(stamp.crc32, static_cast<uint32_t>(want)) << bytes.size() << " bytes";
        EXPECT_EQ(stamp.fileBytes, 12345u);
    }
    const std::vector<uint8_t> check(text.begin(), text.end());
    EXPECT_EQ(stampGmCollection(check, 9).crc32, 0xCBF43926u);  // the standard check value
}

}  // namespace
}  // namespace doziveda
