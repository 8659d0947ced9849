// Audio files from outside, as the song compiler imports them: libsndfile reads the
// file (any format it knows), the import mixes, resamples and encodes it. The first
// input byte picks the encoding and the target rate; the rest is the file. A
// SampleImportError is the expected answer to a file that cannot be used.
#include <cstdint>

#include "authoring/sample_import.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    if (size < 1) return 0;
    static constexpr uint32_t kRates[] = {0, 11025, 44100, 8000};
    SampleImportOptions options;
    options.encoding = (data[0] & 1) != 0 ? SampleEncoding::Pcm16 : SampleEncoding::Gsm610;
    options.sampleRate = kRates[(data[0] >> 1) & 3];
    const auto path = fuzz::scratchFolder() / "sample.wav";
    fuzz::writeFile(path, data + 1, size - 1);
    try {
        (void)importSampleFile(path.string(), options);
    } catch (const SampleImportError&) {
    }
    return 0;
}
