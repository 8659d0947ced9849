// Sample record files: one compressed-sample record of a song image (a WAVEFORMATEX
// header and its data) kept as a RIFF WAVE file whose `fmt ` chunk is the header,
// byte for byte, and whose `data` chunk is the data. That is how a codec is handed
// a record, so a GSM 6.10 or PCM record stored this way also opens in ordinary
// audio programs; and any WAV file can be taken into a song as it is.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace doziveda {

struct SampleRecordBytes {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
};

// The RIFF WAVE file of a record (odd chunks padded to even length, as RIFF asks).
std::vector<uint8_t> wrapSampleRecord(std::span<const uint8_t> header, std::span<const uint8_t> data);

// The first `fmt ` and `data` chunks of a RIFF WAVE file; other chunks are skipped.
// Throws std::runtime_error, the message starting with `what`, when the bytes are
// not a RIFF WAVE file with both chunks inside it.
SampleRecordBytes unwrapSampleRecord(std::span<const uint8_t> file, const std::string& what);

// The same through a file (at most 64 MiB).
SampleRecordBytes readSampleRecordFile(const std::string& path);

}  // namespace doziveda
