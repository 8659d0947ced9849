// Sample import: turns an audio file (anything libsndfile reads: WAV, FLAC, AIFF,
// Ogg Vorbis ...) or float samples in memory into a compressed-sample record the
// song image carries: a WAVEFORMATEX header and its data.
//
// The audio is mixed to mono (the mean of the channels), resampled to the target
// rate with libsamplerate's best sinc converter when the rates differ, rounded to
// 16 bits and encoded as
//   - GSM 6.10 (format tag 0x0031, the default): libsndfile writes a mono WAV file
//     into memory; its `fmt ` chunk (20 bytes: 18 plus 2 extra bytes holding 320
//     samples per block) is the header and its `data` chunk (65-byte blocks) the
//     data. The last block is padded with silence, so the engine decodes
//     floor(d / 65) x 320 samples, a whole number of blocks;
//   - 16-bit PCM (format tag 1): an 18-byte header with no extra bytes and the
//     samples as they are, exact when no resampling happens.
//
// The engine decodes a record into at most 131,072 samples; a longer result is an
// error that says how long a sample may be at the chosen rate.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace doziveda {

class SampleImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleEncoding { Gsm610, Pcm16 };

struct SampleImportOptions {
    static constexpr uint32_t kGsmRate = 11025;  // Hz; the rate the engine's own samples use

    SampleEncoding encoding = SampleEncoding::Gsm610;
    // Target rate in Hz, 1 to 384,000; 0 picks kGsmRate for GSM 6.10 and the
    // source's own rate for PCM.
    uint32_t sampleRate = 0;
};

// One record, ready for SongWriter::addSampleRecord.
struct EncodedSample {
    std::vector<uint8_t> header;  // WAVEFORMATEX, little-endian
    std::vector<uint8_t> data;
    uint32_t sampleRate = 0;      // Hz, as the header says
    uint32_t decodedSamples = 0;  // what the engine decodes the record into

    double seconds() const { return double(decodedSamples) / double(sampleRate); }
};

inline constexpr uint32_t kMaxDecodedSamples = 131072;  // the engine's 256 KiB decode buffer
inline constexpr uint32_t kMaxImportRate = 384000;      // Hz
// The largest audio file the import opens, checked before libsndfile reads it;
// then a file whose frame count says it would give more than the engine holds is
// refused before its audio is read.
inline constexpr uint64_t kMaxSampleFileBytes = uint64_t(512) << 20;

// Reads, converts and encodes one audio file. Throws SampleImportError, its message
// starting with the path, for a file over kMaxSampleFileBytes, a file libsndfile
// cannot read, a file without audio,
// a rate the resampler cannot reach and a result longer than the engine holds.
EncodedSample importSampleFile(const std::string& path, const SampleImportOptions& options = {});

// The same for mono float samples (nominally -1..1, clipped) at sampleRate Hz.
// Throws SampleImportError for no samples, a sample that is not finite, a rate of
// 0, and the conditions above.
EncodedSample encodeSample(std::span<const float> samples, uint32_t sampleRate,
                           const SampleImportOptions& options = {});

}  // namespace doziveda
