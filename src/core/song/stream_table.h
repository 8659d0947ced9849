// StreamTable: the song image's directory of 71 streams and their read positions.
//
// An image is 71 little-endian u32 stream lengths followed by the streams back to
// back. Each stream is read front to back through its own position; a read may run
// on past its own stream into the bytes that follow (the parameter image relies on
// this), but never past the end of the image, which raises a SongError.
#pragma once

#include <cstddef>
#include <cstdint>

namespace doziveda {

// Stream numbers fixed by the format.
enum StreamId : int {
    // Streams 0 to 58 are never read by the loader; the toolchain keeps the song's
    // title, author and General MIDI collection in the first (song_metadata.h).
    kStreamSongMetadata = 0,
    kStreamHeaders = 59,     // counts, samples per tick, sample record lengths
    kStreamDeltaLow = 60,    // delta table, low bytes
    kStreamDeltaMid = 61,    // middle bytes
    kStreamDeltaHigh = 62,   // high bytes
    kStreamDeltaIndex = 63,  // per event: delta-table index
    kStreamNoteDelta = 64,
    kStreamVelocityDelta = 65,
    kStreamValueDelta = 66,
    kStreamIntParams = 67,
    kStreamFloatParams = 68,  // read through stream 67's position
    kStreamSampleData = 69,
    kStreamSampleHeaders = 70,
};

struct StreamTable {
    static constexpr int kStreams = 71;
    static constexpr uint32_t kDirectoryBytes = kStreams * 4;

    const uint8_t* start[kStreams];  // first byte of each stream
    uint32_t pos[kStreams];          // bytes consumed
    uint32_t size[kStreams];         // stream length
    const uint8_t* imageBegin;
    const uint8_t* imageEnd;

    // Builds the directory; throws SongError when the image is shorter than its
    // directory says.
    void build(const uint8_t* image, size_t imageSize);

    void readBytes(int k, void* dst, uint32_t n);
    uint32_t readU8(int k);
    uint32_t readU32(int k);
    float readF32(int k);
    double readF64(int k);
    // The address of the next n bytes, without copying.
    const uint8_t* takeSpan(int k, uint32_t n);

private:
    const uint8_t* claim(int k, uint32_t n);
};

}  // namespace doziveda
