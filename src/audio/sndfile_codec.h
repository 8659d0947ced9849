// SndfileCodec: decodes compressed sample records with libsndfile (placeholder).
#pragma once

#include "song/sample_codec.h"

namespace doziveda {

class SndfileCodec : public SampleCodec {
public:
    bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                std::vector<int16_t>& pcm) override;
};

}  // namespace doziveda
