// The decoded-samples file that carries natively decoded sample records to the
// WebAssembly engine: what is written reads back unchanged, a malformed file is
// refused with a reason, and replay hands each record only to the record it was
// made from.
#include "codec/decoded_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace doziveda {
namespace {

// Three records that cover the cases replay has to tell apart: a decoded record with 65 data bytes
// whose samples include both int16 extremes, a record that failed to decode and has no samples,
// and a record that decoded to nothing.
std::vector<DecodedRecord> sampleRecords() {
    DecodedRecord gsm{true, 0x31, 65, {0, 1, -1, 32767, -32768}};
    DecodedRecord unknown{false, 0x55, 10, {}};
    DecodedRecord empty{true, 0x01, 0, {}};
    return {gsm, unknown, empty};
}

// The size is checked with ASSERT so the loop never indexes past the shorter vector; each mismatch
// reports its record index k.
void expectSame(const std::vector<DecodedRecord>& a, const std::vector<DecodedRecord>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].decoded, b[k].decoded) << k;
        EXPECT_EQ(a[k].formatTag, b[k].formatTag) << k;
        EXPECT_EQ(a[k].dataBytes, b[k].dataBytes) << k;
        EXPECT_EQ(a[k].pcm, b[k].pcm) << k;
    }
}

// Overwrites four bytes in place, least significant first, so 257 becomes 01 01 00 00 at offsets
// at to at+3; the caller must keep at+3 inside the vector.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The empty record list is included so a file with a zero record count also has to round-trip.
TEST(DecodedSamples, WhatIsWrittenReadsBack) {
    for (const auto& records : {std::vector<DecodedRecord>{}, sampleRecords()}) {
        const std::vector<uint8_t> bytes = encodeDecodedSamples(records);
        std::vector<DecodedRecord> back;
        std::string error;
        ASSERT_TRUE(parseDecodedSamples(bytes.data(), bytes.size(), back, error)) << error;
        expectSame(records, back);
    }
}

// Every case must be refused, and the error text must contain the expected reason as a substring.
// The offsets the mutations use are byte 8 for the record count and byte 24 for the first record's
// sample count.
TEST(DecodedSamples, MalformedFilesAreRefused) {
    const std::vector<uint8_t> good = encodeDecodedSamples(sampleRecords());
    // The first record's header starts at byte 12, its samples at 28.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Each mutated case starts from its own copy of the good file, so it differs from a valid file
    // in exactly one way.
    auto with = [&](auto change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        return bytes;
    };
    // The 33-byte cut lands inside the first record's five samples, which run from byte 28 to byte
    // 38. A sample count of 1000 stays under the limit but runs past the file; 131073 is the limit
    // plus one, so it must fail on the limit rather than on length.
    const Case cases[] = {
        {"empty", {}, "not a decoded-samples file"},
        {"magic only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "not a decoded-samples file"},
        {"other magic", with([](auto& b) { b[7] = '2'; }), "not a decoded-samples file"},
        {"257 records", with([](auto& b) { putU32(b, 8, 257); }), "more than 256"},
        {"one more record than written", with([](auto& b) { putU32(b, 8, 4); }), "truncated"},
        {"record header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated"},
        {"samples cut", std::vector<uint8_t>(good.begin(), good.begin() + 33), "truncated"},
        {"sample count beyond the file", with([](auto& b) { putU32(b, 24, 1000); }), "truncated"},
        {"count just past the limit", with([](auto& b) { putU32(b, 24, 131073); }), "more than 131,072"},
        {"bytes after the last record", with([](auto& b) { b.push_back(0); }), "after its last record"},
    };
    for (const Case& c : cases) {
        std::vector<DecodedRecord> records;
        std::string error;
        EXPECT_FALSE(parseDecodedSamples(c.bytes.data(), c.bytes.size(), records, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// A codec that decodes to the record's data length as one sample, or fails for
// tag 0x55.
class FakeCodec : public SampleCodec {
public:
    // Clears pcm before anything else, so a failed call leaves no samples behind. On success it
    // produces a single sample equal to dataBytes, so a 65-byte record yields {65}.
    bool decode(const uint8_t* header, uint32_t, const uint8_t*, uint32_t dataBytes,
                std::vector<int16_t>& pcm) override {
        pcm.clear();
        if (header[0] == 0x55) return false;
        pcm.push_back(static_cast<int16_t>(dataBytes));
        return true;
    }
};

TEST(DecodedSamples, ReplayGivesEachRecordOnlyToItsOwnCall) {
    const uint8_t gsmHeader[2] = {0x31, 0x00};
    const uint8_t pcmHeader[2] = {0x01, 0x00};
    const uint8_t unknownHeader[2] = {0x55, 0x00};
    const uint8_t data[65] = {};

    FakeCodec fake;
    // Every decode made through recording goes to fake and is also kept as a record.
    RecordingCodec recording(fake);
    std::vector<int16_t> pcm;
    EXPECT_TRUE(recording.decode(gsmHeader, 2, data, 65, pcm));
    EXPECT_FALSE(recording.decode(unknownHeader, 2, data, 10, pcm));
    // With a 1-byte header no tag can be read, so the record stores tag 0 even though the header
    // byte is 0x01.
    EXPECT_TRUE(recording.decode(pcmHeader, 1, data, 0, pcm));  // too short to name a tag
    ASSERT_EQ(recording.records().size(), 3u);
    EXPECT_EQ(recording.records()[2].formatTag, 0u);

    struct Call {
        const uint8_t* header;
        uint32_t headerBytes;
        uint32_t dataBytes;
        bool want;
        std::vector<int16_t> pcm;
    };
    const struct {
        const char* what;
        std::vector<Call> calls;
    } cases[] = {
        {"the song it was made for",
         {{gsmHeader, 2, 65, true, {65}}, {unknownHeader, 2, 10, false, {}}, {pcmHeader, 1, 0, true, {0}}}},
        {"another data length", {{gsmHeader, 2, 64, false, {}}}},
        {"another format tag", {{pcmHeader, 2, 65, false, {}}}},
        {"more records than the file",
         {{gsmHeader, 2, 65, true, {65}},
          {unknownHeader, 2, 10, false, {}},
          {pcmHeader, 1, 0, true, {0}},
          {pcmHeader, 1, 0, false, {}}}},
    };
    for (const auto& c : cases) {
        // A new ReplayCodec for each case, so every case starts matching from the first recorded
        // record.
        ReplayCodec replay(recording.records());
        for (size_t k = 0; k < c.calls.size(); ++k) {
            const Call& call = c.calls[k];
            // Prefilling pcm with three 7s shows whether a successful replay replaces the buffer's
            // contents instead of appending to them.
            pcm.assign(3, 7);
            const bool ok = replay.decode(call.header, call.headerBytes, data, call.dataBytes, pcm);
            EXPECT_EQ(ok, call.want) << c.what << ", call " << k;
            // pcm is compared only after a successful call; the contents after a failed call are
            // not checked.
            if (ok) {
                EXPECT_EQ(pcm, call.pcm) << c.what << ", call " << k;
            }
        }
    }
}

}  // namespace
}  // namespace doziveda
