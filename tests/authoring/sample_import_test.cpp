// Sample import: audio files and float samples become records that the engine's
// codec decodes to the promised number of samples, with the signal intact (exact for
// PCM without resampling, close for resampled PCM and GSM 6.10); files the engine
// cannot hold or libsndfile cannot read give clear errors.
#include "authoring/sample_import.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "codec/sndfile_codec.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

// A test tone per channel: channel c is a sine of toneHz(c) at amplitude 0.4 / (c + 1),
// so a stereo file's two channels differ and the mono mix is their mean.
double toneHz(int channel) {
    return channel == 0 ? 440.0 : 660.0;
}

double tone(int channel, double timeSeconds) {
    return 0.4 / (channel + 1) * std::sin(2.0 * std::numbers::pi * toneHz(channel) * timeSeconds);
}

// The mono mix the import should produce, as a float signal at rate.
std::vector<double> idealMix(int channels, int rate, size_t frames) {
    std::vector<double> mix(frames);
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += tone(c, double(i) / rate);
        mix[i] = sum / channels;
    }
    return mix;
}

std::vector<int16_t> decodeRecord(const EncodedSample& sample) {
    std::vector<int16_t> pcm;
    SndfileCodec codec;
    EXPECT_TRUE(codec.decode(sample.header.data(), static_cast<uint32_t>(sample.header.size()), sample.data.data(),
                             static_cast<uint32_t>(sample.data.size()), pcm));
    return pcm;
}

// Root-mean-square difference between the decoded PCM (as -1..1) and the ideal
// signal, over frames from..to.
double rmsError(const std::vector<int16_t>& pcm, const std::vector<double>& ideal, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double d = pcm[i] / 32768.0 - ideal[i];
        sum += d * d;
    }
    return std::sqrt(sum / double(to - from));
}

double rms(const std::vector<double>& signal, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += signal[i] * signal[i];
    return std::sqrt(sum / double(to - from));
}

class SampleImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("doziveda-import-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the test tones as a 16-bit file of the given container and returns its
    // path and the 16-bit frames written (interleaved).
    std::string writeTones(const std::string& name, int format, int channels, int rate, size_t frames,
                           std::vector<int16_t>* written = nullptr) {
        const std::string path = (dir_ / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(sound, nullptr) << name << ": " << sf_strerror(nullptr);
        if (sound == nullptr) return path;
        std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                pcm[i * channels + c] = static_cast<int16_t>(std::lrint(32768.0 * tone(c, double(i) / rate)));
            }
        }
        sf_writef_short(sound, pcm.data(), static_cast<sf_count_t>(frames));
        sf_close(sound);
        if (written != nullptr) *written = pcm;
        return path;
    }

    fs::path dir_;
};

// Without resampling, 16-bit PCM comes through exactly: mono unchanged, stereo as
// the mean of the channels rounded half to even.
TEST_F(SampleImportTest, Pcm16WithoutResamplingIsExact) {
    struct Case {
        const char* name;
        int format;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050},
        {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100},
        {"stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> written;
        const size_t frames = 5000;
        const std::string path = writeTones(c.name, c.format, c.channels, c.rate, frames, &written);
        const EncodedSample sample = importSampleFile(path, {SampleEncoding::Pcm16, 0});

        ASSERT_EQ(sample.header.size(), 18u);
        const std::vector<uint8_t> wantHeader = {
            1, 0, 1, 0,  // PCM, mono
            uint8_t(c.rate), uint8_t(c.rate >> 8), uint8_t(c.rate >> 16), 0,
            uint8_t(2 * c.rate), uint8_t(2 * c.rate >> 8), uint8_t(2 * c.rate >> 16), 0,
            2, 0, 16, 0, 0, 0,  // block alignment, bits, no extra bytes
        };
        EXPECT_EQ(sample.header, wantHeader);
        EXPECT_EQ(sample.sampleRate, uint32_t(c.rate));
        EXPECT_EQ(sample.decodedSamples, frames);

        const std::vector<int16_t> pcm = decodeRecord(sample);
        ASSERT_EQ(pcm.size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            const int16_t want = c.channels == 1
                                     ? written[i]
                                     : static_cast<int16_t>(std::lrint((written[2 * i] + written[2 * i + 1]) / 2.0));
            ASSERT_EQ(pcm[i], want) << "sample " << i;
        }
    }
}

// Resampled PCM and GSM 6.10 keep the signal: the decoded record follows the ideal
// mix at the target rate to within a small error, over its whole length.
TEST_F(SampleImportTest, ResampledAndGsmRecordsKeepTheSignal) {
    struct Case {
        const char* name;
        int format;
        int channels;
        int fileRate;
        SampleImportOptions options;
        uint32_t wantRate;
        double maxRelativeError;  // RMS error / RMS of the signal
    };
    const Case cases[] = {
        {"pcm-down.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {SampleEncoding::Pcm16, 22050}, 22050, 0.001},
        {"pcm-up.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, {SampleEncoding::Pcm16, 32000}, 32000, 0.001},
        {"gsm-same.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 11025, {}, 11025, 0.2},
        {"gsm-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, {}, 11025, 0.2},
        {"gsm-8k.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 44100, {SampleEncoding::Gsm610, 8000}, 8000, 0.2},
        {"gsm.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050, {}, 11025, 0.2},
    };
    const double seconds = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = static_cast<size_t>(seconds * c.fileRate);
        const EncodedSample sample = importSampleFile(writeTones(c.name, c.format, c.channels, c.fileRate, frames),
                                                      c.options);
        EXPECT_EQ(sample.sampleRate, c.wantRate);
        const auto converted = static_cast<size_t>(seconds * c.wantRate);
        const bool gsm = c.options.encoding == SampleEncoding::Gsm610;
        // GSM 6.10 pads its last block of 320 samples.
        EXPECT_EQ(sample.decodedSamples, gsm ? (converted + 319) / 320 * 320 : converted);
        if (gsm) {
            ASSERT_EQ(sample.header.size(), 20u);
            EXPECT_EQ(sample.header[0] | sample.header[1] << 8, 0x0031);
        }

        const std::vector<int16_t> pcm = decodeRecord(sample);
        ASSERT_EQ(pcm.size(), sample.decodedSamples);
        const std::vector<double> ideal = idealMix(c.channels, int(c.wantRate), converted);
        // The resampler's filter rings for a few samples at either end of the tone.
        const size_t edge = 32;
        EXPECT_LT(rmsError(pcm, ideal, edge, converted - edge) / rms(ideal, edge, converted - edge),
                  c.maxRelativeError);
    }
}

// The float variant rounds x * 32768 to 16 bits and clips, so -1 is -32768 and +1
// the largest value; its headers are those the engine's own samples use.
TEST_F(SampleImportTest, FloatSamplesRoundAndClip) {
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 1.0f / 65536.0f, 3.0f / 65536.0f};
    const std::vector<int16_t> want = {0, 16384, -16384, 32767, -32768, 32767, -32768, 0, 2};
    const EncodedSample sample = encodeSample(in, 44100, {SampleEncoding::Pcm16, 0});
    EXPECT_EQ(decodeRecord(sample), want);

    const EncodedSample gsm = encodeSample(in, 11025);
    const std::vector<uint8_t>& gsmHeader = gsm.header;
    ASSERT_EQ(gsmHeader.size(), 20u);
    EXPECT_EQ(gsmHeader[0] | gsmHeader[1] << 8, 0x0031);   // GSM 6.10
    EXPECT_EQ(gsmHeader[2] | gsmHeader[3] << 8, 1);        // mono
    EXPECT_EQ(gsmHeader[12] | gsmHeader[13] << 8, 65);     // block alignment
    EXPECT_EQ(gsmHeader[16] | gsmHeader[17] << 8, 2);      // extra bytes
    EXPECT_EQ(gsmHeader[18] | gsmHeader[19] << 8, 320);    // samples per block
}

// The engine holds 131,072 decoded samples: 409 GSM blocks (130,880 samples) or
// 131,072 PCM samples. One more is an error that says how long a sample may be.
TEST_F(SampleImportTest, LengthLimit) {
    struct Case {
        size_t samples;
        uint32_t rate;
        SampleEncoding encoding;
        uint32_t wantDecoded;  // 0: an error
        const char* wantMessage;
    };
    const Case cases[] = {
        {1, 11025, SampleEncoding::Gsm610, 320, ""},
        {320, 11025, SampleEncoding::Gsm610, 320, ""},
        {321, 11025, SampleEncoding::Gsm610, 640, ""},
        {130880, 11025, SampleEncoding::Gsm610, 130880, ""},
        {130881, 11025, SampleEncoding::Gsm610, 0, "at most 130,880 samples of GSM 6.10, 11.87 s at 11025 Hz"},
        {131072, 44100, SampleEncoding::Pcm16, 131072, ""},
        {131073, 44100, SampleEncoding::Pcm16, 0, "at most 131,072 samples of 16-bit PCM, 2.97 s at 44100 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<float> in(c.samples, 0.25f);
        if (c.wantDecoded != 0) {
            const EncodedSample sample = encodeSample(in, c.rate, {c.encoding, 0});
            EXPECT_EQ(sample.decodedSamples, c.wantDecoded);
            EXPECT_EQ(decodeRecord(sample).size(), c.wantDecoded);
        } else {
            try {
                encodeSample(in, c.rate, {c.encoding, 0});
                ADD_FAILURE() << "no error";
            } catch (const SampleImportError& e) {
                EXPECT_NE(std::string(e.what()).find(c.wantMessage), std::string::npos) << e.what();
            }
        }
    }

    // A long file is refused before it is read, counted at the target rate.
    const std::string path = writeTones("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 44100 * 13);
    try {
        importSampleFile(path);
        ADD_FAILURE() << "no error";
    } catch (const SampleImportError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": 13.00 s at 11025 Hz decodes to 143,360 samples; the engine holds "
                                                "at most 130,880 samples of GSM 6.10, 11.87 s at 11025 Hz");
    }
}

TEST_F(SampleImportTest, BadInputsAreErrors) {
    const std::string missing = (dir_ / "missing.wav").string();
    const std::string text = (dir_ / "notes.wav").string();
    std::ofstream(text) << "not audio at all, just some words in a file";
    const std::string empty = writeTones("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0);

    struct FileCase {
        std::string path;
        const char* wantMessage;
    };
    const FileCase files[] = {{missing, ""}, {text, ""}, {empty, ": no audio"}};
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.path);
        try {
            importSampleFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const SampleImportError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;  // names the file first
            EXPECT_NE(message.find(c.wantMessage), std::string::npos) << message;
        }
    }

    struct MemoryCase {
        std::vector<float> samples;
        uint32_t rate;
        SampleImportOptions options;
        const char* wantMessage;
    };
    const MemoryCase memory[] = {
        {{}, 11025, {}, "no audio"},
        {{0.0f, NAN}, 11025, {}, "sample 1 is not a finite number"},
        {{0.0f, INFINITY}, 11025, {}, "sample 1 is not a finite number"},
        {{0.0f}, 0, {}, "sample rate 0 Hz"},
        {std::vector<float>(1000, 0.1f), 8000, {SampleEncoding::Pcm16, 400000}, "400000 Hz is above 384,000 Hz"},
        {std::vector<float>(1000, 0.1f), 40, {}, "cannot resample from 40 Hz to 11025 Hz"},
        {{0.1f}, 44100, {}, "leave no audio at 11025 Hz"},
    };
    for (const MemoryCase& c : memory) {
        SCOPED_TRACE(c.wantMessage);
        try {
            encodeSample(c.samples, c.rate, c.options);
            ADD_FAILURE() << "no error";
        } catch (const SampleImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.wantMessage), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace doziveda
