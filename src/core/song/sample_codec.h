// The two outside sources the loader reads samples from, as interfaces so that the
// engine library depends on no platform code: a codec that turns one compressed
// sample record into 16-bit mono PCM, and the General MIDI collection file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace doziveda {

class SampleCodec {
public:
    virtual ~SampleCodec() = default;
    // Decodes one record (a WAVEFORMATEX header and its data) to 16-bit mono PCM at
    // the header's rate. False when the format cannot be decoded.
    virtual bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                        std::vector<int16_t>& pcm) = 0;
    // How many samples decode() would give for a record with this header and
    // dataBytes of data, from the header alone; -1 when the codec cannot tell. The
    // loader asks first, so that a record too long for the engine is refused before
    // anything is decoded.
    virtual int64_t decodedSamples(const uint8_t* /*header*/, uint32_t /*headerBytes*/, uint32_t /*dataBytes*/) {
        return -1;
    }
};

class GmSource {
public:
    virtual ~GmSource() = default;
    // Reads up to maxBytes of the collection file's first bytes into bytes. False
    // when no collection can be opened (the loader tries again later).
    virtual bool read(std::vector<uint8_t>& bytes, size_t maxBytes) = 0;
};

}  // namespace doziveda
