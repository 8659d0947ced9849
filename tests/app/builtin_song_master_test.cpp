// The built-in song's master: its whole render, the 16-bit output `doziveda render`
// writes, keeps a true peak of at most -1 dBTP and no sample at full scale, at the
// loudness it was mixed to (-12.5 LUFS, within 1 LU). The song gets there through
// its own levels (songs/doziveda/sound-design.md, "Levels").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/offline_render.h"
#include "audio/loudness_meter.h"
#include "loading/song_source.h"

namespace doziveda {
namespace {

TEST(BuiltinSongMaster, WholeRenderStaysBelowMinusOneDbtpWithoutClippingAtItsLoudness) {
    auto song = loadSong(readSongInput(std::string(), std::string()), std::string());
    LoudnessMeter meter;
    uint64_t clipped = 0;  // 16-bit samples at +-32767 or -32768, as the render summary counts them
    std::vector<float> frames;
    RenderSink sink;
    sink.write = [&](const int16_t* pcm, const float*, uint32_t n) {
        frames.resize(2 * size_t(n));
        for (size_t i = 0; i < frames.size(); ++i) {
            frames[i] = float(pcm[i]) / 32768.0f;
            if (std::abs(int(pcm[i])) >= 32767) ++clipped;
        }
        meter.add(frames.data(), n);
    };
    const uint64_t written = renderOffline(song->player, RenderLength{}, 1.0f, sink);

    ASSERT_GT(written, uint64_t(160) * 44100) << "the whole song, 2:41";
    EXPECT_EQ(clipped, 0u);
    EXPECT_LE(LoudnessMeter::decibels(meter.truePeak()), -1.0);
    EXPECT_NEAR(meter.integratedLoudness(), -12.5, 1.0);
}

}  // namespace
}  // namespace doziveda
