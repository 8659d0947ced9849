// SndfileCodec: records made by libsndfile itself (a WAV file written with one
// sub-format, split into its `fmt ` and `data` chunks) decode to what libsndfile
// decodes from the whole file, with a codec's sample count; hostile headers fail
// cleanly.
#include "codec/sndfile_codec.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace doziveda {
namespace {

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16;
}

// A WAV file written by libsndfile: its two chunks as a record, and libsndfile's own
// decode of the whole file (interleaved, every frame it reports).
struct WaveFixture {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
    std::vector<int16_t> fileDecode;
    int channels = 0;
};

std::vector<int16_t> testSignal(int frames, int channels) {
    std::vector<int16_t> signal(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double w = 0.031 * (c + 1) + 0.00002 * i;  // a slow upward sweep per channel
            signal[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(12000.0 * std::sin(w * i));
        }
    }
    return signal;
}

std::string tempPath(const char* what) {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("doziveda-codec-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + what))
        .string();
}

std::vector<int16_t> decodeWholeFile(const std::string& path, int& channels) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound == nullptr) return {};
    channels = info.channels;
    std::vector<int16_t> all(static_cast<size_t>(info.frames) * info.channels);
    all.resize(static_cast<size_t>(sf_readf_short(sound, all.data(), info.frames)) * info.channels);
    sf_close(sound);
    return all;
}

// Splits a RIFF WAVE file into the bodies of its `fmt ` and `data` chunks.
void splitChunks(const std::vector<uint8_t>& file, WaveFixture& out) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = u32(&file[at + 4]);
        const auto body = file.begin() + static_cast<long>(at + 8);
        const size_t n = std::min<size_t>(size, file.size() - at - 8);
        if (std::memcmp(&file[at], "fmt ", 4) == 0) out.header.assign(body, body + static_cast<long>(n));
        if (std::memcmp(&file[at], "data", 4) == 0) out.data.assign(body, body + static_cast<long>(n));
        at += 8 + size + (size & 1u);
    }
}

WaveFixture writeWave(int subformat, int channels, int rate, const std::vector<int16_t>& signal) {
    const std::string path = tempPath("fixture.wav");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    WaveFixture fixture;
    if (sound == nullptr) return fixture;
    sf_writef_short(sound, signal.data(), static_cast<sf_count_t>(signal.size() / channels));
    sf_close(sound);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    splitChunks(file, fixture);
    fixture.fileDecode = decodeWholeFile(path, fixture.channels);
    std::filesystem::remove(path);
    return fixture;
}

// What the codec must give from libsndfile's whole-file decode: the first `frames`
// frames, stereo averaged with the rounding the codec documents.
std::vector<int16_t> expectedMono(const WaveFixture& fixture, size_t frames) {
    std::vector<int16_t> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        if (fixture.channels == 1) {
            mono[i] = fixture.fileDecode[i];
        } else {
            mono[i] = static_cast<int16_t>((fixture.fileDecode[2 * i] + fixture.fileDecode[2 * i + 1]) >> 1);
        }
    }
    return mono;
}

struct FormatCase {
    const char* name;
    int subformat;
    uint16_t tag;
    int channels;
    int rate;
    int tolerance;  // largest difference from the original signal the codec may make
};

const FormatCase kFormats[] = {
    {"pcm16-mono", SF_FORMAT_PCM_16, 0x0001, 1, 22050, 0},
    {"pcm16-stereo", SF_FORMAT_PCM_16, 0x0001, 2, 44100, 1},
    {"pcm8-mono", SF_FORMAT_PCM_U8, 0x0001, 1, 11025, 256},
    {"pcm8-stereo", SF_FORMAT_PCM_U8, 0x0001, 2, 8000, 256},
    {"ima-mono", SF_FORMAT_IMA_ADPCM, 0x0011, 1, 11025, 3000},
    {"ima-stereo", SF_FORMAT_IMA_ADPCM, 0x0011, 2, 22050, 3000},
    {"ms-mono", SF_FORMAT_MS_ADPCM, 0x0002, 1, 11025, 3000},
    {"ms-stereo", SF_FORMAT_MS_ADPCM, 0x0002, 2, 22050, 3000},
    {"alaw-mono", SF_FORMAT_ALAW, 0x0006, 1, 8000, 400},
    {"alaw-stereo", SF_FORMAT_ALAW, 0x0006, 2, 8000, 400},
    {"ulaw-mono", SF_FORMAT_ULAW, 0x0007, 1, 8000, 400},
    {"ulaw-stereo", SF_FORMAT_ULAW, 0x0007, 2, 8000, 400},
    {"gsm-mono", SF_FORMAT_GSM610, 0x0031, 1, 11025, 6000},
};

// Frames a block codec gives for a whole number of blocks: samples per block comes
// from the header's extra bytes (320 fixed for GSM), 1 frame per block otherwise.
size_t framesPerBlock(const FormatCase& format, const WaveFixture& fixture) {
    if (format.tag == 0x0031) return 320;
    if (format.tag == 0x0011 || format.tag == 0x0002) return u16(&fixture.header[18]);
    return 1;
}

TEST(SndfileCodec, DecodesEachFormatLikeLibsndfileDecodesTheFile) {
    const int frames = 3000;
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::vector<int16_t> signal = testSignal(frames, format.channels);
        const WaveFixture fixture = writeWave(format.subformat, format.channels, format.rate, signal);
        ASSERT_GE(fixture.header.size(), 16u);
        ASSERT_EQ(u16(&fixture.header[0]), format.tag);
        ASSERT_EQ(fixture.channels, format.channels);

        const uint32_t blockAlign = u16(&fixture.header[12]);
        const size_t want = fixture.data.size() / blockAlign * framesPerBlock(format, fixture);
        ASSERT_GE(want, static_cast<size_t>(frames)) << "the writer pads the last block, never cuts it";

        std::vector<int16_t> pcm{1, 2, 3};  // stale content must go
        ASSERT_TRUE(SndfileCodec().decode(fixture.header.data(), static_cast<uint32_t>(fixture.header.size()),
                                          fixture.data.data(), static_cast<uint32_t>(fixture.data.size()), pcm));
        ASSERT_EQ(pcm.size(), want);
        EXPECT_EQ(pcm, expectedMono(fixture, want));

        // And it is still the signal, within the codec's error.
        int worst = 0;
        for (int i = 0; i < frames; ++i) {
            int original = signal[static_cast<size_t>(i) * format.channels];
            if (format.channels == 2) original = (original + signal[2 * static_cast<size_t>(i) + 1]) >> 1;
            worst = std::max(worst, std::abs(pcm[i] - original));
        }
        EXPECT_LE(worst, format.tolerance);
    }
}

TEST(SndfileCodec, Pcm16MonoIsTheDataItself) {
    const std::vector<uint8_t> header{0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x22,
                                      0x56, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> data{0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x99};
    const std::vector<int16_t> want{-32768, 32767, 1, -1, 0x1234};  // the odd last byte is no frame
    for (uint32_t headerBytes : {16u, 18u}) {
        std::vector<int16_t> pcm;
        ASSERT_TRUE(SndfileCodec().decode(header.data(), headerBytes, data.data(), 11, pcm));
        EXPECT_EQ(pcm, want) << headerBytes << "-byte header";
    }
    std::vector<int16_t> pcm{7};
    EXPECT_TRUE(SndfileCodec().decode(header.data(), 18, data.data(), 0, pcm));
    EXPECT_TRUE(pcm.empty()) << "no data, no samples";
}

// A partial last block (or frame) decodes to nothing; the whole blocks before it
// decode exactly as in the complete data.
TEST(SndfileCodec, PartialLastBlockGivesNoSamples) {
    struct Case {
        const char* name;
        int subformat;
        int channels;
        uint32_t cutBytes;  // taken off the end of the data
    };
    const Case cases[] = {
        {"pcm16-stereo", SF_FORMAT_PCM_16, 2, 3}, {"pcm8-stereo", SF_FORMAT_PCM_U8, 2, 1},
        {"ima-mono", SF_FORMAT_IMA_ADPCM, 1, 1},  {"ima-stereo", SF_FORMAT_IMA_ADPCM, 2, 100},
        {"ms-mono", SF_FORMAT_MS_ADPCM, 1, 5},    {"ms-stereo", SF_FORMAT_MS_ADPCM, 2, 1},
        {"gsm-mono", SF_FORMAT_GSM610, 1, 1},     {"gsm-mono", SF_FORMAT_GSM610, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cut " + std::to_string(c.cutBytes));
        const WaveFixture fixture = writeWave(c.subformat, c.channels, 11025, testSignal(4000, c.channels));
        const uint32_t blockAlign = u16(&fixture.header[12]);
        const uint32_t headerBytes = static_cast<uint32_t>(fixture.header.size());
        const uint32_t dataBytes = static_cast<uint32_t>(fixture.data.size()) - c.cutBytes;
        ASSERT_EQ(fixture.data.size() % blockAlign, 0u);
        ASSERT_LT(c.cutBytes, blockAlign);

        std::vector<int16_t> whole, cut;
        ASSERT_TRUE(SndfileCodec().decode(fixture.header.data(), headerBytes, fixture.data.data(),
                                          static_cast<uint32_t>(fixture.data.size()), whole));
        ASSERT_TRUE(SndfileCodec().decode(fixture.header.data(), headerBytes, fixture.data.data(), dataBytes, cut));
        const size_t blocks = fixture.data.size() / blockAlign;
        ASSERT_EQ(cut.size(), whole.size() / blocks * (blocks - 1));
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
        // What the loader is told before decoding is what the decoding gives.
        EXPECT_EQ(SndfileCodec().decodedSamples(fixture.header.data(), headerBytes, dataBytes), int64_t(cut.size()));
        EXPECT_EQ(SndfileCodec().decodedSamples(fixture.header.data(), headerBytes,
                                                static_cast<uint32_t>(fixture.data.size())),
                  int64_t(whole.size()));
    }
}

// As in the song: a GSM record whose data is random 65-byte blocks. libsndfile
// decodes one block more than the data holds; the codec keeps the whole blocks only,
// sample for sample as libsndfile decodes them.
TEST(SndfileCodec, GsmRecordOfRandomBlocks) {
    const std::vector<uint8_t> header{0x31, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0xBF, 0x08,
                                      0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};
    std::mt19937 random(12);
    std::vector<uint8_t> data(5 * 65);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());

    std::vector<int16_t> pcm;
    ASSERT_TRUE(SndfileCodec().decode(header.data(), 20, data.data(), 325, pcm));
    ASSERT_EQ(pcm.size(), 1600u);

    // The same record as a file on disk, decoded by libsndfile directly.
    const std::string path = tempPath("gsm.wav");
    {
        std::ofstream out(path, std::ios::binary);
        const uint32_t riff = 4 + 8 + 20 + 8 + 325 + 1;
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> 8 * i));
        };
        out.write("RIFF", 4);
        put32(riff);
        out.write("WAVEfmt ", 8);
        put32(20);
        out.write(reinterpret_cast<const char*>(header.data()), 20);
        out.write("data", 4);
        put32(325);
        out.write(reinterpret_cast<const char*>(data.data()), 325);
        out.put(0);
    }
    int channels = 0;
    const std::vector<int16_t> file = decodeWholeFile(path, channels);
    std::filesystem::remove(path);
    ASSERT_GE(file.size(), 1600u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin()));
}

std::vector<uint8_t> waveFormat(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits,
                                const std::vector<uint8_t>& extra = {}) {
    std::vector<uint8_t> h(18 + extra.size());
    auto put16 = [&](size_t at, uint32_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(0, tag);
    put16(2, channels);
    put16(4, 11025);  // rate, high half 0
    put16(8, 4096);   // average bytes per second, not checked
    put16(12, blockAlign);
    put16(14, bits);
    put16(16, static_cast<uint32_t>(extra.size()));
    std::copy(extra.begin(), extra.end(), h.begin() + 18);
    return h;
}

TEST(SndfileCodec, RefusesHeadersItCannotDecode) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        uint32_t headerBytes;  // 0: the whole header
    };
    const std::vector<uint8_t> gsm = waveFormat(0x31, 1, 65, 0, {0x40, 0x01});
    std::vector<uint8_t> hugeExtra = gsm;
    hugeExtra[16] = 0xFF;
    hugeExtra[17] = 0xFF;
    const Case cases[] = {
        {"no header", {}, 0},
        {"pcm header of 15 bytes", waveFormat(1, 1, 2, 16), 15},
        {"gsm header without extra-byte count", gsm, 16},
        {"gsm header of 17 bytes", gsm, 17},
        {"extra-byte count past the header", hugeExtra, 0},
        {"extra-byte count one past the header", gsm, 19},
        {"unknown tag (MPEG layer 3)", waveFormat(0x55, 1, 1, 0), 0},
        {"extensible tag", waveFormat(0xFFFE, 1, 2, 16, std::vector<uint8_t>(22, 0)), 0},
        {"zero channels", waveFormat(1, 0, 2, 16), 0},
        {"three channels", waveFormat(1, 3, 6, 16), 0},
        {"65535 channels", waveFormat(0x11, 0xFFFF, 256, 4, {0xF9, 0x01}), 0},
        {"pcm zero block align", waveFormat(1, 1, 0, 16), 0},
        {"pcm block align not a frame", waveFormat(1, 1, 4, 16), 0},
        {"pcm 12 bits", waveFormat(1, 1, 2, 12), 0},
        {"pcm 0 bits", waveFormat(1, 1, 2, 0), 0},
        {"alaw 16 bits", waveFormat(6, 1, 2, 16), 0},
        {"gsm zero block align", waveFormat(0x31, 1, 0, 0, {0x40, 0x01}), 0},
        {"gsm stereo", waveFormat(0x31, 2, 65, 0, {0x40, 0x01}), 0},
        {"gsm 64-byte blocks", waveFormat(0x31, 1, 64, 0, {0x40, 0x01}), 0},
        {"ima zero block align", waveFormat(0x11, 1, 0, 4, {0xF9, 0x01}), 0},
        {"ima block smaller than its head", waveFormat(0x11, 2, 7, 4, {0x01, 0x00}), 0},
        {"ima more samples than the block holds", waveFormat(0x11, 1, 256, 4, {0xFF, 0xFF}), 0},
        {"ima zero samples per block", waveFormat(0x11, 1, 256, 4, {0x00, 0x00}), 0},
        {"ima without samples per block", waveFormat(0x11, 1, 256, 4), 0},
        {"ms block smaller than its head", waveFormat(0x02, 1, 6, 4, {0x02, 0x00}), 0},
        {"ms more samples than the block holds", waveFormat(0x02, 1, 256, 4, {0xFF, 0x7F, 0x07, 0x00}), 0},
    };
    std::vector<uint8_t> data(4096, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t headerBytes = c.headerBytes != 0 ? c.headerBytes : static_cast<uint32_t>(c.header.size());
        std::vector<int16_t> pcm{1, 2};
        EXPECT_FALSE(SndfileCodec().decode(c.header.empty() ? nullptr : c.header.data(), headerBytes, data.data(),
                                           static_cast<uint32_t>(data.size()), pcm));
        EXPECT_TRUE(pcm.empty());
    }
}

// Headers libsndfile wrote, with bytes changed at random and sometimes cut short, over
// random data: whatever the outcome, the codec stays inside its buffers (they are
// exactly sized, so a sanitizer sees an overrun) and gives no more samples than the
// data can hold (GSM's 320 per 65 bytes is the most).
TEST(SndfileCodec, SurvivesDamagedHeaders) {
    std::vector<std::vector<uint8_t>> seeds;
    for (int subformat :
         {SF_FORMAT_GSM610, SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM, SF_FORMAT_PCM_16, SF_FORMAT_ULAW}) {
        for (int channels : {1, 2}) {
            if (subformat == SF_FORMAT_GSM610 && channels == 2) continue;
            seeds.push_back(writeWave(subformat, channels, 11025, testSignal(10, channels)).header);
        }
    }
    std::mt19937 random(99);
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> header = seeds[trial % seeds.size()];
        ASSERT_FALSE(header.empty());
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < flips; ++f) header[random() % header.size()] = static_cast<uint8_t>(random());
        if (random() % 4 == 0) header.resize(random() % header.size());
        std::vector<uint8_t> data(random() % 1500);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        std::vector<int16_t> pcm;
        const bool ok =
            SndfileCodec().decode(header.empty() ? nullptr : header.data(), static_cast<uint32_t>(header.size()),
                                  data.data(), static_cast<uint32_t>(data.size()), pcm);
        if (ok) {
            EXPECT_LE(pcm.size() * 65, data.size() * 320) << "trial " << trial;
        } else {
            EXPECT_TRUE(pcm.empty()) << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace doziveda
