/*
 * Writes and reads the decoded-samples file, and wraps it in two SampleCodecs. RecordingCodec
 * forwards each decode to an inner codec and appends its result as a DecodedRecord, which
 * encodeDecodedSamples turns into bytes. parseDecodedSamples reads them back, and ReplayCodec
 * hands them out one per decode call, reusing the PCM only when tag and data length match. Both
 * sides rely on the loader decoding the records once each, in the same order.
 */
#include "codec/decoded_samples.h"

#include <cstring>

#include "song/sample_bank.h"

namespace doziveda {

namespace {

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Little-endian: header bytes 0x01 0x02 give 0x0201.
uint32_t recordFormatTag(const uint8_t* header, uint32_t headerBytes) {
    return headerBytes >= 2 ? static_cast<uint32_t>(header[0] | header[1] << 8) : 0;
}

std::vector<uint8_t> encodeDecodedSamples(const std::vector<DecodedRecord>& records) {
    std::vector<uint8_t> out(kDecodedSamplesMagic, kDecodedSamplesMagic + sizeof kDecodedSamplesMagic);
    putU32(out, static_cast<uint32_t>(records.size()));
    for (const DecodedRecord& record : records) {
        putU32(out, record.decoded ? 1 : 0);
        putU32(out, record.formatTag);
        putU32(out, record.dataBytes);
        // The count is in samples, not bytes; a record that failed to decode stores 0 of them.
        putU32(out, static_cast<uint32_t>(record.pcm.size()));
        for (int16_t s : record.pcm) {
            const auto u = static_cast<uint16_t>(s);
            out.push_back(static_cast<uint8_t>(u));
            out.push_back(static_cast<uint8_t>(u >> 8));
        }
    }
    return out;
}

bool parseDecodedSamples(const uint8_t* bytes, size_t size, std::vector<DecodedRecord>& records, std::string& error) {
    records.clear();
    // 12 bytes are the magic and the record count, checked before either is read.
    if (size < 12 || std::memcmp(bytes, kDecodedSamplesMagic, sizeof kDecodedSamplesMagic) != 0) {
        error = "not a decoded-samples file";
        return false;
    }
    const uint32_t count = loadU32(bytes + 8);
    if (count > SampleBank::kMaxSamples) {
        error = "decoded-samples file holds " + std::to_string(count) + " records, more than 256";
        return false;
    }
    size_t at = 12;
    for (uint32_t k = 0; k < count; ++k) {
        // Every step keeps at no greater than size, so size - at cannot wrap; 16 bytes are the
        // four u32 fields.
        if (size - at < 16) {
            error = "decoded-samples file is truncated";
            return false;
        }
        DecodedRecord record;
        record.decoded = loadU32(bytes + at) != 0;
        record.formatTag = loadU32(bytes + at + 4);
        record.dataBytes = loadU32(bytes + at + 8);
        const uint32_t n = loadU32(bytes + at + 12);
        at += 16;
        if (n > SampleBank::kMaxDecodedSamples) {
            error = "decoded-samples record " + std::to_string(k + 1) + " holds more than 131,072 samples";
            return false;
        }
        // Dividing avoids overflowing n * 2: with 5 bytes left, n may be at most 2.
        if ((size - at) / 2 < n) {
            error = "decoded-samples file is truncated";
            return false;
        }
        record.pcm.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Two bytes make an unsigned value, then read as signed: 0xFF 0xFF gives -1.
            record.pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
            at += 2;
        }
        records.push_back(std::move(record));
    }
    if (at != size) {
        error = "decoded-samples file has bytes after its last record";
        return false;
    }
    return true;
}

bool RecordingCodec::decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                            std::vector<int16_t>& pcm) {
    DecodedRecord record;
    // A failed record still takes a slot, with no samples, so the k-th replayed call meets the
    // k-th recorded record.
    record.decoded = inner_.decode(header, headerBytes, data, dataBytes, pcm);
    record.formatTag = recordFormatTag(header, headerBytes);
    record.dataBytes = dataBytes;
    if (record.decoded) record.pcm = pcm;
    records_.push_back(std::move(record));
    return records_.back().decoded;
}

bool ReplayCodec::decode(const uint8_t* header, uint32_t headerBytes, const uint8_t*, uint32_t dataBytes,
                         std::vector<int16_t>& pcm) {
    if (next_ >= records_.size()) return false;
    // next_ advances even when the checks below fail, so one mismatched record leaves later ones
    // aligned.
    const DecodedRecord& record = records_[next_++];
    if (!record.decoded || record.formatTag != recordFormatTag(header, headerBytes) || record.dataBytes != dataBytes) {
        return false;
    }
    // On any failure above, pcm is left untouched.
    pcm = record.pcm;
    return true;
}

}  // namespace doziveda
