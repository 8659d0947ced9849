/*
 * Decodes a sample record by reading two little-endian fields from its header and copying the data
 * bytes out as little-endian 16-bit samples.
 */
#include "audio/sndfile_codec.h"

#include <cstring>

namespace doziveda {

// Temporary: 16-bit PCM mono only.
bool SndfileCodec::decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                          std::vector<int16_t>& pcm) {
    if (headerBytes < 16) return false;
    const int tag = header[0] | header[1] << 8;
    const int bits = header[14] | header[15] << 8;
    if (tag != 1 || bits != 16) return false;
    // An odd trailing data byte is left out: 5 data bytes give 2 samples.
    pcm.resize(dataBytes / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return true;
}

}  // namespace doziveda
