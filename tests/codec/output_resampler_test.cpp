// The output resampler: a bit-exact pass-through at 44100 Hz; at other rates a sine
// keeps its frequency and level with no glitch, however the output is pulled; the
// frames drawn from the engine track the frames delivered with no drift; nothing
// above the output's Nyquist frequency folds back; process() allocates nothing.
#include "codec/output_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "render/block_renderer.h"
#include "support/allocation_count.h"

namespace doziveda {
namespace {

// A sine at frequencyHz and amplitude on both channels (the right one inverted, so a
// swapped or mixed channel shows), at 44100 Hz; counts the frames drawn and the
// largest block asked for.
struct SineSource {
    double frequencyHz = 1000.0;
    double amplitude = 0.5;
    uint64_t drawn = 0;
    uint32_t largestBlock = 0;

    static void call(void* self, float* dst, uint32_t frames) {
        auto& s = *static_cast<SineSource*>(self);
        for (uint32_t i = 0; i < frames; ++i) {
            const double t = double(s.drawn + i) / 44100.0;
            const float v = float(s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequencyHz * t));
            dst[2 * i] = v;
            dst[2 * i + 1] = -v;
        }
        s.drawn += frames;
        if (frames > s.largestBlock) s.largestBlock = frames;
    }
    EngineSource source() { return {&SineSource::call, this}; }
};

// Uneven pull sizes, as a device callback or a ring refill would ask, cycled.
constexpr uint32_t kPullSizes[] = {1, 7, 64, 333, 1000, 2, 4096, 441, 17, 512, 3, 1999};

// Pulls frames output frames from stage in the uneven sizes; interleaved stereo.
std::vector<float> pullUneven(OutputResampler& stage, SineSource& sine, uint64_t frames) {
    std::vector<float> out(frames * 2);
    uint64_t done = 0;
    for (size_t k = 0; done < frames; ++k) {
        uint64_t n = kPullSizes[k % std::size(kPullSizes)];
        if (n > frames - done) n = frames - done;
        stage.process(out.data() + done * 2, uint32_t(n), sine.source());
        done += n;
    }
    return out;
}

// What a listener would notice about a sine on one channel: its frequency, its
// amplitude, and how far the samples stray from a clean sine of that frequency.
struct SineFit {
    double frequencyHz;
    double amplitude;
    double residualRms;
};

// Fits channel ch of out (at rate Hz) from frame `from` on. The frequency comes from
// the interpolated zero crossings; amplitude and residual from a least-squares fit
// of a sine at expectHz, so a dropped or repeated frame anywhere shows as residual.
SineFit fitSine(const std::vector<float>& out, int ch, double rate, size_t from, double expectHz) {
    const size_t frames = out.size() / 2;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < frames; ++i) {
        const double a = out[2 * (i - 1) + ch], b = out[2 * i + ch];
        if (a < 0.0 && b >= 0.0) {
            const double at = double(i - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    const double frequencyHz = crossings > 1 ? rate * (crossings - 1) / (last - first) : 0.0;

    const double w = 2.0 * std::numbers::pi * expectHz / rate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < frames; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i)), y = out[2 * i + ch];
        ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t i = from; i < frames; ++i) {
        const double e = out[2 * i + ch] - (a * std::sin(w * double(i)) + b * std::cos(w * double(i)));
        residual += e * e;
    }
    return {frequencyHz, std::hypot(a, b), std::sqrt(residual / double(frames - from))};
}

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(OutputResampler, PassesEveryBitThroughAt44100) {
    // Arbitrary bit patterns: NaNs with payloads, infinities, denormals, -0.
    struct NoiseSource {
        std::mt19937 random{2024};
        std::vector<uint32_t> sent;
        static void call(void* self, float* dst, uint32_t frames) {
            auto& s = *static_cast<NoiseSource*>(self);
            for (uint32_t i = 0; i < frames * 2; ++i) {
                const uint32_t bits = s.random();
                std::memcpy(&dst[i], &bits, sizeof bits);
                s.sent.push_back(bits);
            }
        }
    } noise;
    OutputResampler stage(44100, 256);
    EXPECT_TRUE(stage.passThrough());
    EXPECT_EQ(OutputResampler::notice(44100), "");

    std::vector<float> out(20000 * 2);
    uint32_t done = 0;
    for (size_t k = 0; done < 20000; ++k) {
        uint32_t n = std::min<uint32_t>(kPullSizes[k % std::size(kPullSizes)], 20000 - done);
        stage.process(out.data() + done * 2, n, {&NoiseSource::call, &noise});
        done += n;
    }
    ASSERT_EQ(noise.sent.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(floatBits(out[i]), noise.sent[i]) << "sample " << i;
}

TEST(OutputResampler, EnteringTheStageAt44100ChangesNo16BitSample) {
    // The path engine -> toOutputFloat -> stage -> toPcm16(x, 1) must give what
    // toPcm16 gives directly, at every volume and at the edges of the clip.
    const float inf = std::numeric_limits<float>::infinity();
    const float samples[] = {0.0f,  -0.0f, 1e-40f, 0.25f, -0.7f, 0.99999994f,     1.0f,           -1.0f, 1.0000001f,
                             -1.5f, 3.0f,  inf,    -inf,  NAN,   0.5f / 32767.0f, 1.0f / 32767.0f};
    const float volumes[] = {1.0f, 0.5f, 0.8f, 2.0f, 0.0f};
    for (float v : volumes) {
        for (float s : samples) {
            EXPECT_EQ(toPcm16(toOutputFloat(s, v), 1.0f), toPcm16(s, v)) << "sample " << s << " volume " << v;
        }
    }
}

TEST(OutputResampler, KeepsASineCleanAtOtherRates) {
    struct Case {
        uint32_t rate;
        double frequencyHz;
    };
    const Case cases[] = {{48000, 1000.0}, {96000, 1000.0}, {22050, 1000.0}, {48000, 15000.0}, {32000, 440.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, sine at " << c.frequencyHz << " Hz");
        OutputResampler stage(c.rate, 512);
        SineSource sine{c.frequencyHz, 0.5};
        const std::vector<float> out = pullUneven(stage, sine, uint64_t(c.rate) * 3);
        EXPECT_LE(sine.largestBlock, 512u);
        for (int ch = 0; ch < 2; ++ch) {
            // Skip the converter's start-up (its history begins as silence).
            const SineFit fit = fitSine(out, ch, c.rate, c.rate / 10, c.frequencyHz);
            EXPECT_NEAR(fit.frequencyHz, c.frequencyHz, 1e-5 * c.frequencyHz) << "channel " << ch;
            EXPECT_NEAR(fit.amplitude, 0.5, 1e-5) << "channel " << ch;
            EXPECT_LT(fit.residualRms, 1e-6) << "channel " << ch;
        }
    }
}

TEST(OutputResampler, RemovesWhatTheOutputRateCannotHold) {
    // A 15 kHz sine cannot exist at 22050 Hz; a poor converter folds it to 7050 Hz.
    OutputResampler stage(22050, 512);
    SineSource sine{15000.0, 0.5};
    const std::vector<float> out = pullUneven(stage, sine, 22050 * 2);
    double energy = 0;
    for (size_t i = 2205 * 2; i < out.size(); ++i) energy += double(out[i]) * out[i];
    const double rms = std::sqrt(energy / double(out.size() - 2205 * 2));
    EXPECT_LT(rms, 0.5 * 1e-6) << "more than -120 dB of the sine folded back";
}

TEST(OutputResampler, OutputDoesNotDependOnHowItIsPulled) {
    for (uint32_t rate : {48000u, 22050u}) {
        SCOPED_TRACE(rate);
        OutputResampler uneven(rate, 300), whole(rate, 300);
        SineSource a{1234.5, 0.9}, b{1234.5, 0.9};
        const std::vector<float> got = pullUneven(uneven, a, 50000);
        std::vector<float> want(50000 * 2);
        whole.process(want.data(), 50000, b.source());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(floatBits(got[i]), floatBits(want[i])) << "sample " << i;
    }
}

TEST(OutputResampler, DrawsFromTheEngineAtExactlyTheRateRatio) {
    // Over ten seconds pulled in uneven blocks, the engine frames drawn stay within a
    // fixed distance ahead of the output frames delivered (the converter's look-ahead
    // plus one block): no drift, nothing dropped or drawn twice.
    constexpr uint32_t kBlock = 256;
    for (uint32_t rate : {48000u, 96000u, 22050u}) {
        SCOPED_TRACE(rate);
        OutputResampler stage(rate, kBlock);
        SineSource sine;
        std::vector<float> out(4096 * 2);
        uint64_t delivered = 0;
        double lowest = 1e9, highest = -1e9;
        for (size_t k = 0; delivered < uint64_t(rate) * 10; ++k) {
            const uint32_t n = kPullSizes[k % std::size(kPullSizes)];
            stage.process(out.data(), n, sine.source());
            delivered += n;
            const double ahead = double(sine.drawn) - double(delivered) * 44100.0 / double(rate);
            lowest = std::min(lowest, ahead);
            highest = std::max(highest, ahead);
        }
        EXPECT_GE(lowest, 0.0);
        EXPECT_LE(highest, 2.0 * kBlock + 1024.0);
    }
}

TEST(OutputResampler, ResetStartsTheStreamAfresh) {
    OutputResampler used(48000, 256), fresh(48000, 256);
    SineSource first, again, other;
    pullUneven(used, first, 10000);
    used.reset();
    const std::vector<float> got = pullUneven(used, again, 5000);
    const std::vector<float> want = pullUneven(fresh, other, 5000);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(floatBits(got[i]), floatBits(want[i])) << "sample " << i;
}

TEST(OutputResampler, ProcessAllocatesNothing) {
    for (uint32_t rate : {44100u, 48000u, 22050u}) {
        SCOPED_TRACE(rate);
        OutputResampler stage(rate, 256);
        SineSource sine;
        std::vector<float> out(4096 * 2);
        testing::AllocationCount allocations;
        for (size_t k = 0; k < 200; ++k)
            stage.process(out.data(), kPullSizes[k % std::size(kPullSizes)], sine.source());
        stage.reset();
        stage.process(out.data(), 4096, sine.source());
        EXPECT_EQ(allocations.count(), 0u);
    }
}

TEST(OutputResampler, RefusesRatesItCannotConvertTo) {
    struct Case {
        uint32_t rate;
        uint32_t block;
    };
    const Case cases[] = {{0, 256}, {100, 256}, {44100u * 257, 256}, {48000, 0}, {44100, 0}};
    for (const Case& c : cases) {
        EXPECT_THROW(OutputResampler(c.rate, c.block), std::invalid_argument) << c.rate << " Hz, block " << c.block;
    }
    EXPECT_NO_THROW(OutputResampler(8000, 1));
    EXPECT_NO_THROW(OutputResampler(192000, 1));
}

TEST(OutputResampler, NoticeNamesTheOutputAndBothRates) {
    EXPECT_EQ(OutputResampler::notice(48000),
              "output device runs at 48000 Hz: resampling from 44100 Hz (exact only at 44100 Hz)");
    EXPECT_EQ(OutputResampler::notice(96000, "JACK server"),
              "JACK server runs at 96000 Hz: resampling from 44100 Hz (exact only at 44100 Hz)");
}

}  // namespace
}  // namespace doziveda
