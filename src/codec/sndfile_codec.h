// SndfileCodec: decodes the song's compressed sample records to 16-bit mono PCM with
// libsndfile. A record is a WAVEFORMATEX header (format tag, channels, rate, average
// bytes per second, block alignment, bits per sample, extra-byte count, extra bytes)
// and its data; the codec wraps both as an in-memory RIFF WAVE file and lets
// libsndfile decode it.
//
// Formats: PCM 8/16-bit (tag 0x0001), MS ADPCM (0x0002), A-law (0x0006), mu-law
// (0x0007), IMA ADPCM (0x0011) and GSM 6.10 (0x0031); mono or stereo. The sample count
// is what a block codec gives for the data: whole blocks only (a partial last block
// decodes to nothing), whole frames for PCM and G.711.
#pragma once

#include "song/sample_codec.h"

namespace doziveda {

class SndfileCodec : public SampleCodec {
public:
    // False (and pcm empty) for an unknown format tag, a header that is too short or
    // inconsistent, or data libsndfile refuses.
    bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                std::vector<int16_t>& pcm) override;
    // The count decode() gives when libsndfile reads the whole record; -1 for a
    // header decode() refuses outright.
    int64_t decodedSamples(const uint8_t* header, uint32_t headerBytes, uint32_t dataBytes) override;
};

}  // namespace doziveda
