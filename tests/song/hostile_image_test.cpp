// Untrusted song images: damaged or hostile bytes either load and play, or fail with
// a SongError naming the problem; never a crash or a read outside the image. Run
// under AddressSanitizer to see the second half of that promise.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/placeholder_song.h"
#include "authoring/song_writer.h"
#include "codec/sndfile_codec.h"
#include "render/block_renderer.h"
#include "song/player.h"
#include "song/song_error.h"

namespace doziveda {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads and renders a few slices; returns the error message, or "" when it played.
std::string loadAndPlay(const std::vector<uint8_t>& image) {
    SndfileCodec codec;
    Player player;
    try {
        player.load(image.data(), image.size(), {&codec, nullptr});
    } catch (const SongError& e) {
        EXPECT_GT(std::strlen(e.what()), 10u);
        return e.what();
    }
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    std::vector<int16_t> pcm(2 * 1024);
    renderer.render(pcm.data(), 1024);
    return "";
}

void setLength(std::vector<uint8_t>& image, int stream, uint32_t length) {
    std::memcpy(&image[4 * stream], &length, 4);
}

TEST(HostileImage, EveryTruncationIsRefusedCleanly) {
    const std::vector<uint8_t> image = placeholderSongImage();
    ASSERT_EQ(loadAndPlay(image), "");
    for (size_t size = 0; size < image.size(); size += 7) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + size);
        EXPECT_NE(loadAndPlay(cut), "") << size;
    }
}

TEST(HostileImage, LimitsOfTheFormatGiveNamedErrors) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const size_t s59 = 284;  // stream 59 comes first in the placeholder
    const Case cases[] = {
        {"delta table too long", [&](auto& im) { std::memcpy(&im[s59 + 8], "\x01\x10\x00\x00", 4); },
         "more than 4,096"},
        {"events beyond the cursor", [&](auto& im) { std::memcpy(&im[s59 + 12], "\x00\x00\x01\x00", 4); },
         "65,535 events"},
        {"count that overflows", [&](auto& im) { std::memcpy(&im[s59 + 12], "\xff\xff\xff\xff", 4); },
         "65,535 events"},
        {"too many samples", [&](auto& im) { std::memcpy(&im[s59 + 12 + 16 * 36 * 4], "\x01\x01\x00\x00", 4); },
         "more than 256"},
        {"width above 4", [&](auto& im) { im[s59 + 12 + 16 * 36 * 4 + 4] = 9; }, "width 9 above 4"},
        {"stream longer than the image", [&](auto& im) { setLength(im, 70, 1000); }, "past the end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = placeholderSongImage();
        c.damage(image);
        const std::string error = loadAndPlay(image);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// A record longer than the engine holds is refused from its header, before the codec
// decodes anything: an image of a few hundred MiB must not be decoded in full only
// to be refused. One sample less loads.
TEST(HostileImage, OverlongSampleRecordIsRefusedBeforeDecoding) {
    struct CountingCodec : SndfileCodec {
        bool decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                    std::vector<int16_t>& pcm) override {
            ++decodes;
            return SndfileCodec::decode(header, headerBytes, data, dataBytes, pcm);
        }
        int decodes = 0;
    };
    struct Case {
        uint32_t samples;
        const char* error;  // empty: loads
        int decodes;
    };
    const Case cases[] = {{131072, "", 1}, {131073, "sample record 1 decodes to 131073 samples", 0}};
    for (const Case& c : cases) {
        SongWriter song;
        const std::vector<int16_t> pcm(c.samples, 1000);
        song.addPcm16Sample(pcm, 11025);
        const std::vector<uint8_t> image = song.write();
        CountingCodec codec;
        Player player;
        std::string error;
        try {
            player.load(image.data(), image.size(), {&codec, nullptr});
        } catch (const SongError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.samples;
        EXPECT_EQ(codec.decodes, c.decodes) << c.samples;
    }
}

// Deterministic byte damage to the reference songs when they are present.
TEST(HostileImage, DamagedReferenceSongsNeverCrash) {
    const std::string dir = std::string(DOZIVEDA_SOURCE_DIR) + "/../shared/conformance/";
    std::vector<std::vector<uint8_t>> songs;
    for (const char* name : {"case-01.bin", "case-07.bin", "case-12.bin"}) {
        auto bytes = readFile(dir + name);
        if (!bytes.empty()) songs.push_back(std::move(bytes));
    }
    if (songs.empty()) GTEST_SKIP() << "reference songs not present";
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int played = 0, refused = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> image = songs[round % songs.size()];
        const int hits = 1 + static_cast<int>(next() % 8);
        for (int h = 0; h < hits; ++h) {
            const size_t at = next() % image.size();
            image[at] = static_cast<uint8_t>(next());
        }
        if (round % 5 == 0) image.resize(next() % image.size());
        (loadAndPlay(image).empty() ? played : refused) += 1;
    }
    EXPECT_EQ(played + refused, 120);
}

}  // namespace
}  // namespace doziveda
