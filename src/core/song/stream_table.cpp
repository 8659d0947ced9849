/*
 * Builds a directory over a song image it does not copy and serves little-endian reads from each
 * stream's own cursor. build() must run before any read: it sets each stream's start to the
 * directory end plus the sum of the earlier lengths, and it throws when those lengths overrun the
 * image. Every read goes through claim(), which checks against the end of the image rather than
 * the stream's own size, so a read may run on into the next stream but never past the image.
 */
#include "song/stream_table.h"

#include <cstring>
#include <string>

#include "song/song_error.h"

namespace doziveda {

namespace {

// Assembled byte by byte, so the host's byte order and alignment do not matter.
uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void StreamTable::build(const uint8_t* image, size_t imageSize) {
    if (imageSize < kDirectoryBytes) {
        throw SongError("the song image is " + std::to_string(imageSize) +
                        " bytes, shorter than its 284-byte stream directory");
    }
    imageBegin = image;
    imageEnd = image + imageSize;
    // 64-bit, so 71 lengths of up to 2^32 - 1 cannot wrap the sum and slip past the check below.
    uint64_t sum = 0;
    for (int k = 0; k < kStreams; ++k) {
        const uint32_t length = loadU32(image + 4 * k);
        start[k] = image + kDirectoryBytes + sum;
        pos[k] = 0;
        size[k] = length;
        sum += length;
        if (kDirectoryBytes + sum > imageSize) {
            throw SongError("stream " + std::to_string(k) + " ends at byte " + std::to_string(kDirectoryBytes + sum) +
                            ", past the end of the " + std::to_string(imageSize) + "-byte image");
        }
    }
}

const uint8_t* StreamTable::claim(int k, uint32_t n) {
    const uint8_t* p = start[k] + pos[k];
    // 64-bit, so pos + n cannot wrap; e.g. 100 bytes from start to image end, pos 98 and n 4 gives
    // 102 > 100, which throws.
    if (static_cast<uint64_t>(pos[k]) + n > static_cast<uint64_t>(imageEnd - start[k])) {
        throw SongError("reading stream " + std::to_string(k) + " ran past the end of the song image");
    }
    pos[k] += n;
    return p;
}

void StreamTable::readBytes(int k, void* dst, uint32_t n) {
    const uint8_t* p = claim(k, n);
    if (n != 0) std::memcpy(dst, p, n);
}

uint32_t StreamTable::readU8(int k) { return *claim(k, 1); }

uint32_t StreamTable::readU32(int k) { return loadU32(claim(k, 4)); }

float StreamTable::readF32(int k) {
    const uint32_t bits = readU32(k);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double StreamTable::readF64(int k) {
    const uint8_t* p = claim(k, 8);
    // Low word first, as the image is little-endian.
    const uint64_t bits = static_cast<uint64_t>(loadU32(p)) | static_cast<uint64_t>(loadU32(p + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const uint8_t* StreamTable::takeSpan(int k, uint32_t n) { return claim(k, n); }

}  // namespace doziveda
