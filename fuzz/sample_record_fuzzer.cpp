// Compressed-sample records from outside, as a record file (a RIFF WAVE whose `fmt `
// chunk is the record's header and whose `data` chunk its data): the unwrapping
// the song compiler does, then the codec layer over the system libsndfile, as the
// loader calls it. std::runtime_error from the unwrapping and a refusal from the
// codec are the expected answers.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "authoring/sample_record_file.h"
#include "codec/sndfile_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    SampleRecordBytes record;
    try {
        record = unwrapSampleRecord(std::span<const uint8_t>(data, size), "fuzz.wav");
    } catch (const std::runtime_error&) {
        return 0;
    }
    SndfileCodec codec;
    std::vector<int16_t> pcm;
    const auto headerBytes = static_cast<uint32_t>(record.header.size());
    const auto dataBytes = static_cast<uint32_t>(record.data.size());
    (void)codec.decodedSamples(record.header.data(), headerBytes, dataBytes);
    (void)codec.decode(record.header.empty() ? nullptr : record.header.data(), headerBytes,
                       record.data.empty() ? nullptr : record.data.data(), dataBytes, pcm);
    return 0;
}
