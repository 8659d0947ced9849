/*
 * Turns an audio file or float samples in memory into one engine sample record. Both entry points
 * first check their input, importSampleFile mixing the file's channels to mono as it reads, then
 * hand mono floats to encodeMono. encodeMono picks the target rate, refuses a result longer than
 * the engine holds both before and after resampling, rounds to 16 bits and then either has
 * libsndfile write an in-memory GSM 6.10 WAV, whose chunks it lifts out, or builds a PCM header by
 * hand. Every failure is a SampleImportError whose message starts with the path or "sample".
 */
#include "authoring/sample_import.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "authoring/text_format.h"
#include "codec/memory_sound_file.h"

namespace doziveda {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagGsm610 = 0x0031;
constexpr uint32_t kGsmHeaderBytes = 20;  // WAVEFORMATEX with 2 extra bytes (samples per block)
constexpr uint32_t kGsmBlockBytes = 65;
constexpr uint32_t kGsmBlockSamples = 320;
// Frames asked of libsndfile per read; the buffer holds this many interleaved frames of every
// channel.
constexpr sf_count_t kReadFrames = 4096;

// The most samples a record of this encoding can decode into: GSM 6.10 decodes whole
// blocks only, so 409 blocks = 130,880 samples.
uint32_t decodedLimit(SampleEncoding encoding) {
    // PCM keeps the full 131,072, since it decodes sample by sample.
    return encoding == SampleEncoding::Gsm610 ? kMaxDecodedSamples / kGsmBlockSamples * kGsmBlockSamples
                                              : kMaxDecodedSamples;
}

// What the engine decodes from n samples: GSM 6.10 pads the last block to 320.
uint64_t decodedCount(uint64_t samples, SampleEncoding encoding) {
    // Rounds up to whole blocks: 321 samples give (321 + 319) / 320 = 2 blocks, so 640 decoded
    // samples.
    return encoding == SampleEncoding::Gsm610 ? (samples + kGsmBlockSamples - 1) / kGsmBlockSamples * kGsmBlockSamples
                                              : samples;
}

const char* encodingName(SampleEncoding encoding) {
    return encoding == SampleEncoding::Gsm610 ? "GSM 6.10" : "16-bit PCM";
}

// Seconds with two decimals, rounded down so that a length quoted as the limit fits.
std::string secondsText(double seconds) {
    char text[32];
    // For the GSM limit at 11025 Hz, 130880 / 11025 = 11.871... is floored to 11.87 before
    // printing, where %.2f alone would round it.
    std::snprintf(text, sizeof text, "%.2f", std::floor(seconds * 100.0) / 100.0);
    return text;
}

// samples is the decoded count, padding included, so the message quotes what the engine would have
// to hold.
[[noreturn]] void tooLong(const std::string& what, uint64_t samples, uint32_t rate, SampleEncoding encoding) {
    const uint32_t limit = decodedLimit(encoding);
    throw SampleImportError(what + ": " + secondsText(double(samples) / rate) + " s at " + std::to_string(rate) +
                            " Hz decodes to " + withCommas(samples) + " samples; the engine holds at most " +
                            withCommas(limit) + " samples of " + encodingName(encoding) + ", " +
                            secondsText(double(limit) / rate) + " s at " + std::to_string(rate) + " Hz");
}

// Low byte first; the casts keep only the low 16 bits of value.
void putU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    putU16(out, value & 0xFFFFu);
    putU16(out, value >> 16);
}

uint32_t loadU32(const uint8_t* p) {
    // p[3] is widened to uint32_t before the shift by 24, so a byte above 127 does not land in an
    // int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t targetRate(const SampleImportOptions& options, uint32_t sourceRate, const std::string& what) {
    // An explicit rate wins; otherwise GSM uses 11025 Hz and PCM keeps the source rate, so PCM at
    // its own rate skips resampling.
    const uint32_t rate = options.sampleRate != 0                         ? options.sampleRate
                          : options.encoding == SampleEncoding::Gsm610 ? SampleImportOptions::kGsmRate
                                                                        : sourceRate;
    if (rate > kMaxImportRate) {
        throw SampleImportError(what + ": sample rate " + std::to_string(rate) + " Hz is above " +
                                withCommas(kMaxImportRate) + " Hz");
    }
    // libsamplerate refuses some ratios; here the check runs before any audio is read.
    if (!src_is_valid_ratio(double(rate) / sourceRate)) {
        throw SampleImportError(what + ": cannot resample from " + std::to_string(sourceRate) + " Hz to " +
                                std::to_string(rate) + " Hz (the rates may differ by a factor of 256 at most)");
    }
    return rate;
}

std::vector<float> resample(const std::vector<float>& in, uint32_t fromRate, uint32_t toRate,
                            const std::string& what) {
    // Equal rates return the input unchanged, which keeps PCM import exact.
    if (fromRate == toRate) return in;
    const double ratio = double(toRate) / fromRate;
    // The sinc converters give floor(frames x ratio) frames for the whole input; the
    // slack is for rounding in that product.
    std::vector<float> out(static_cast<size_t>(std::floor(double(in.size()) * ratio)) + 16);
    SRC_DATA job{};
    job.data_in = in.data();
    job.data_out = out.data();
    job.input_frames = static_cast<long>(in.size());
    job.output_frames = static_cast<long>(out.size());
    job.src_ratio = ratio;
    // The whole signal goes in one call, so the converter also outputs the tail it holds back.
    job.end_of_input = 1;
    if (const int error = src_simple(&job, SRC_SINC_BEST_QUALITY, 1); error != 0) {
        throw SampleImportError(what + ": resampling failed: " + src_strerror(error));
    }
    // Trims the slack down to the frames the converter actually produced.
    out.resize(static_cast<size_t>(job.output_frames_gen));
    return out;
}

// 16-bit value = round(x * 32768), clipped: libsndfile's own scaling, so that a
// 16-bit file read as floats comes back unchanged.
std::vector<int16_t> toPcm16(const std::vector<float>& in) {
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // 1.0 scales to 32768 and is clipped to 32767; -1.0 gives -32768 exactly.
        const double v = std::clamp(double(in[i]) * 32768.0, -32768.0, 32767.0);
        out[i] = static_cast<int16_t>(std::lrint(v));
    }
    return out;
}

EncodedSample encodeGsm(const std::vector<int16_t>& pcm, uint32_t rate, const std::string& what) {
    MemorySoundFile file;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_GSM610;
    SNDFILE* sound = file.open(SFM_WRITE, &info);
    if (sound == nullptr) throw SampleImportError(what + ": GSM 6.10 encoder: " + sf_strerror(nullptr));
    const sf_count_t written = sf_write_short(sound, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    // The error text is taken before sf_close, which frees the handle it is read from.
    const std::string error = sf_strerror(sound);
    sf_close(sound);
    if (written != static_cast<sf_count_t>(pcm.size())) {
        throw SampleImportError(what + ": GSM 6.10 encoder: " + error);
    }

    // Take the `fmt ` and `data` chunk bodies out of the RIFF WAVE file.
    EncodedSample sample;
    const std::vector<uint8_t>& bytes = file.bytes;
    bool haveFormat = false;
    bool haveData = false;
    // Skips the 12-byte RIFF header (tag, size, "WAVE") to reach the first chunk.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = loadU32(&bytes[at + 4]);
        // Compares against the bytes left instead of adding to at, so a huge size cannot wrap; a
        // chunk running past the end stops the walk.
        if (size > bytes.size() - at - 8) break;
        const auto body = bytes.begin() + static_cast<long>(at + 8);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            sample.header.assign(body, body + size);
            haveFormat = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            sample.data.assign(body, body + size);
            haveData = true;
        }
        // RIFF pads an odd-sized chunk body with one byte.
        at += 8 + size + (size & 1u);
    }
    // Only a 20-byte format chunk tagged 0x0031 matches the record layout described for GSM.
    if (!haveFormat || !haveData || sample.header.size() != kGsmHeaderBytes ||
        (sample.header[0] | sample.header[1] << 8) != kTagGsm610) {
        throw SampleImportError(what + ": the GSM 6.10 encoder wrote an unexpected WAV layout");
    }
    sample.sampleRate = rate;
    // 650 data bytes are 10 blocks, so 3200 decoded samples, whatever the last block's padding.
    sample.decodedSamples = static_cast<uint32_t>(sample.data.size() / kGsmBlockBytes * kGsmBlockSamples);
    return sample;
}

EncodedSample encodePcm16(const std::vector<int16_t>& pcm, uint32_t rate) {
    EncodedSample sample;
    // WAVEFORMATEX: tag, mono, rate, bytes per second, block alignment 2, 16 bits,
    // no extra bytes.
    putU16(sample.header, kTagPcm);
    putU16(sample.header, 1);
    putU32(sample.header, rate);
    // Bytes per second for mono 16-bit: 11025 Hz gives 22050.
    putU32(sample.header, rate * 2);
    putU16(sample.header, 2);
    putU16(sample.header, 16);
    putU16(sample.header, 0);
    sample.data.reserve(pcm.size() * 2);
    // The cast to uint16_t keeps the two's-complement bits, written low byte first.
    for (int16_t s : pcm) putU16(sample.data, static_cast<uint16_t>(s));
    sample.sampleRate = rate;
    sample.decodedSamples = static_cast<uint32_t>(pcm.size());
    return sample;
}

EncodedSample encodeMono(const std::vector<float>& mono, uint32_t sourceRate, const SampleImportOptions& options,
                         const std::string& what) {
    if (mono.empty()) throw SampleImportError(what + ": no audio");
    const uint32_t rate = targetRate(options, sourceRate, what);
    // Refuse an input that is too long before resampling it (the resampler gives
    // floor(samples x ratio) samples), and check the exact count after.
    const auto expected = static_cast<uint64_t>(std::floor(double(mono.size()) * rate / sourceRate));
    if (decodedCount(expected, options.encoding) > decodedLimit(options.encoding)) {
        tooLong(what, decodedCount(expected, options.encoding), rate, options.encoding);
    }
    const std::vector<float> converted = resample(mono, sourceRate, rate, what);
    // A very short input can vanish when downsampled: 1 sample from 44100 to 11025 Hz gives
    // floor(0.25) = 0.
    if (converted.empty()) {
        throw SampleImportError(what + ": " + std::to_string(mono.size()) + " samples at " +
                                std::to_string(sourceRate) + " Hz leave no audio at " + std::to_string(rate) + " Hz");
    }
    // The real output length can differ from the estimate, so the limit is checked again on it.
    const uint64_t decoded = decodedCount(converted.size(), options.encoding);
    if (decoded > decodedLimit(options.encoding)) tooLong(what, decoded, rate, options.encoding);
    const std::vector<int16_t> pcm = toPcm16(converted);
    return options.encoding == SampleEncoding::Gsm610 ? encodeGsm(pcm, rate, what) : encodePcm16(pcm, rate);
}

}  // namespace

EncodedSample importSampleFile(const std::string& path, const SampleImportOptions& options) {
    std::error_code error;
    // The size check only applies to a regular file; any other path, or a failed query, is left
    // for sf_open to accept or refuse.
    if (std::filesystem::is_regular_file(path, error)) {
        const uint64_t bytes = std::filesystem::file_size(path, error);
        if (!error && bytes > kMaxSampleFileBytes) {
            throw SampleImportError(path + ": " + withCommas(bytes) +
                                    " bytes, larger than the 512 MiB a sample file may be");
        }
    }
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound == nullptr) throw SampleImportError(path + ": " + sf_strerror(nullptr));
    // Closes the handle on every way out of the function, throws included.
    struct Closer {
        SNDFILE* sound;
        ~Closer() { sf_close(sound); }
    } closer{sound};
    if (info.channels < 1 || info.samplerate < 1) throw SampleImportError(path + ": no audio");
    const uint32_t sourceRate = static_cast<uint32_t>(info.samplerate);
    const uint32_t rate = targetRate(options, sourceRate, path);

    // Refuse a long file before reading all of it: no more source frames than
    // mostFrames can fit.
    const double ratio = double(rate) / sourceRate;
    const auto decodedFrom = [&](uint64_t frames) {
        return decodedCount(static_cast<uint64_t>(std::floor(double(frames) * ratio)), options.encoding);
    };
    // Any frame count above this bound gives floor(frames x ratio) above the limit. For 44100 to
    // 11025 Hz GSM: ceil(130881 / 0.25) + 1 = 523525 frames. Shorter inputs are still checked
    // exactly in encodeMono.
    const auto mostFrames = static_cast<uint64_t>(std::ceil((decodedLimit(options.encoding) + 1.0) / ratio)) + 1;
    // A frame count of 0 or SF_COUNT_MAX is skipped here; such files are checked chunk by chunk
    // while reading.
    if (info.frames > 0 && info.frames != SF_COUNT_MAX && static_cast<uint64_t>(info.frames) > mostFrames) {
        tooLong(path, decodedFrom(static_cast<uint64_t>(info.frames)), rate, options.encoding);
    }

    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<float> chunk(static_cast<size_t>(kReadFrames) * channels);
    std::vector<float> mono;
    for (;;) {
        const sf_count_t got = sf_readf_float(sound, chunk.data(), kReadFrames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &chunk[static_cast<size_t>(i) * channels];
            if (channels == 1) {
                mono.push_back(frame[0]);
            } else {
                // The channel mean is summed in double, then stored as one mono sample.
                double sum = 0.0;
                for (size_t c = 0; c < channels; ++c) sum += frame[c];
                mono.push_back(static_cast<float>(sum / double(channels)));
            }
        }
        // Stops as soon as the mono length passes the bound, before the rest of a long stream is
        // read.
        if (mono.size() > mostFrames) tooLong(path, decodedFrom(mono.size()), rate, options.encoding);
    }
    // The read loop ends the same way at the end of the file and on a read failure; sf_error tells
    // them apart.
    if (sf_error(sound) != SF_ERR_NO_ERROR) throw SampleImportError(path + ": " + sf_strerror(sound));
    // A NaN or infinity is refused before it reaches the resampler.
    for (float x : mono) {
        if (!std::isfinite(x)) throw SampleImportError(path + ": the audio holds a value that is not finite");
    }
    return encodeMono(mono, sourceRate, options, path);
}

EncodedSample encodeSample(std::span<const float> samples, uint32_t sampleRate, const SampleImportOptions& options) {
    const std::string what = "sample";
    // This function checks the rate itself, since no libsndfile header supplies it here.
    if (sampleRate == 0 || sampleRate > kMaxImportRate) {
        throw SampleImportError(what + ": sample rate " + std::to_string(sampleRate) + " Hz is outside 1 to " +
                                withCommas(kMaxImportRate) + " Hz");
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            throw SampleImportError(what + ": sample " + std::to_string(i) + " is not a finite number");
        }
    }
    // encodeMono takes a vector, so the span is copied.
    return encodeMono(std::vector<float>(samples.begin(), samples.end()), sampleRate, options, what);
}

}  // namespace doziveda
