// DecodedSamples: the decoded 16-bit PCM of every compressed-sample record of one
// song, in record order. The native side can decode the records (doziveda_samples,
// with libsndfile) and write them in this file; the WebAssembly engine, given the
// file, hands its PCM to the loader through ReplayCodec in place of its own
// decoding.
//
// File layout, integers unsigned little-endian, samples signed:
//   8 bytes  magic "DZPCM\0v1"
//   u32      record count (at most 256)
//   per record, in the song's record order:
//     u32    1 when the record decoded, 0 when it plays as silence
//     u32    the record's format tag (first two header bytes; 0 when shorter)
//     u32    the record's data bytes
//     u32    sample count n (at most 131,072)
//     n x i16 the samples
// The tag and data length let the reader notice a file made for another song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/sample_codec.h"

namespace doziveda {

struct DecodedRecord {
    bool decoded = false;
    uint32_t formatTag = 0;
    uint32_t dataBytes = 0;
    std::vector<int16_t> pcm;
};

inline constexpr char kDecodedSamplesMagic[8] = {'D', 'Z', 'P', 'C', 'M', '\0', 'v', '1'};

std::vector<uint8_t> encodeDecodedSamples(const std::vector<DecodedRecord>& records);

// False, with a one-line reason, for a file that is truncated, too large or not of
// this kind.
bool parseDecodedSamples(const uint8_t* bytes, size_t size, std::vector<DecodedRecord>& records, std::string& error);

// The format tag a record header names, as the file stores it.
uint32_t recordFormatTag(const uint8_t* header, uint32_t headerBytes);

// Decodes with another codec and keeps every record's result.
class RecordingCodec : public SampleCodec {
public:
    explicit RecordingCodec(SampleCodec& inner) : inner_(inner) {}
    bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                std::vector<int16_t>& pcm) override;
    const std::vector<DecodedRecord>& records() const { return records_; }

private:
    SampleCodec& inner_;
    std::vector<DecodedRecord> records_;
};

// Gives back recorded records in order: the k-th call gets record k. A call past
// the last record, or whose tag or data length differ from the record's, fails
// (the loader then plays that record as silence).
class ReplayCodec : public SampleCodec {
public:
    explicit ReplayCodec(std::vector<DecodedRecord> records = {}) : records_(std::move(records)) {}
    bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                std::vector<int16_t>& pcm) override;

private:
    std::vector<DecodedRecord> records_;
    size_t next_ = 0;
};

}  // namespace doziveda
