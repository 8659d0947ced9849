// GmFile: the General MIDI collection file on disk (placeholder).
#pragma once

#include <string>

#include "song/sample_codec.h"

namespace doziveda {

class GmFile : public GmSource {
public:
    explicit GmFile(std::string path) : path_(std::move(path)) {}
    bool read(std::vector<uint8_t>& bytes, size_t maxBytes) override;

private:
    std::string path_;
};

}  // namespace doziveda
