// Vocoder: the band table, the silence gate, the dependence on the modulator only
// for analysis, and the frozen state of a vocoder that is off.
#include "fx/vocoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace doziveda {
namespace {

// init leaves the vocoder off, as ConstructionAndBandTable checks, so the helper switches it on.
std::unique_ptr<Vocoder> makeVocoder() {
    auto v = std::make_unique<Vocoder>();
    v->init();
    v->enabled = 1;
    return v;
}

// A bright 110 Hz saw for the carrier, noise for the modulator.
std::vector<float> saw(size_t frames) {
    std::vector<float> v(frames);
    // i % 401 runs 0..400, so each 401-frame period ramps from -1 to +1 in steps of 1/200.
    for (size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i % 401) / 200.0f - 1.0f;
    return v;
}

// The default seed 5 is used for warm-up; seed 9 gives a different noise for the part under test.
std::vector<float> noise(size_t frames, unsigned seed = 5) {
    std::minstd_rand rng(seed);
    std::vector<float> v(frames);
    for (float& s : v) s = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 1e-3f;
    return v;
}

// The output starts at zero and is filled in 256-frame blocks. The modulator must be at least as
// long as the carrier.
std::vector<float> run(Vocoder& v, const std::vector<float>& carrier, const std::vector<float>& modulator) {
    std::vector<float> out(carrier.size(), 0.0f);
    for (size_t at = 0; at < out.size(); at += 256) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(256, out.size() - at));
        v.process(out.data() + at, carrier.data() + at, modulator.data() + at, n);
    }
    return out;
}

// Starting at from lets a caller skip the start-up of the envelopes.
float peak(const std::vector<float>& v, size_t from = 0) {
    float p = 0.0f;
    for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Bands 0 to 3 lie 1680 Hz apart from 150 Hz. From band 4 on, each band is 1.23 times the one
// before (600 * 1.23 = 738). The envelope coefficient steps down, from 0.01 through 0.008 and
// 0.0060240961 to 0.005, across the groups.
TEST(Vocoder, ConstructionAndBandTable) {
    auto v = std::make_unique<Vocoder>();
    v->init();
    EXPECT_EQ(v->enabled, 0);
    EXPECT_EQ(v->outputLevel, 0.4f);
    EXPECT_EQ(v->envelopeRate, 0.1f);
    struct Band {
        double hz;
        float coef;
    };
    const Band bands[12] = {{150, 0.01f},          {1830, 0.01f},         {3510, 0.01f},        {5190, 0.01f},
                            {600, 0.008f},         {738, 0.008f},         {907.74, 0.008f},     {1116.52, 0.0060240961f},
                            {1373.32, 0.0060240961f}, {1689.18, 0.0060240961f}, {2077.70, 0.005f}, {2555.57, 0.005f}};
    for (int k = 0; k < 12; ++k) {
        const VocoderBand& a = v->analysisBands[k];
        EXPECT_NEAR(a.frequency, bands[k].hz, 0.005) << "band " << k;
        EXPECT_EQ(v->envelopes[k].coef, bands[k].coef) << "band " << k;
        EXPECT_EQ(v->envelopes[k].envLevel, 0.0f);
        // The carrier filters are copies: same coefficients, zero state.
        EXPECT_EQ(std::memcmp(&a, &v->carrierBands[k], sizeof a), 0) << "band " << k;
        EXPECT_EQ(a.low1 + a.low2 + a.band1 + a.band2, 0.0f);
    }
    EXPECT_NEAR(v->analysisBands[0].norm, 0.0398f, 5e-5f);
    EXPECT_NEAR(v->analysisBands[3].norm, 0.0348f, 5e-5f);
}

// Samples strictly inside +-1e-4 count as silence, on either input: a vocoder fed
// them matches, bit for bit, a twin fed zeros.
TEST(Vocoder, TinyInputCountsAsSilence) {
    // A gate that is strictly inside lets 0.99e-4 through as silence. Exactly 1e-4 and 0.01 must
    // change the output. Both twins first get the same 1024 frames, so the gate is tested with
    // live filter state rather than a cleared one.
    struct Case {
        float amplitude;
        bool onModulator;
        bool gated;
    };
    const Case cases[] = {{0.99e-4f, true, true},  {0.99e-4f, false, true}, {1e-4f, true, false},
                          {1e-4f, false, false},   {0.01f, true, false}};
    for (const Case& c : cases) {
        auto a = makeVocoder();
        auto b = makeVocoder();
        run(*a, saw(1024), noise(1024));
        run(*b, saw(1024), noise(1024));
        std::vector<float> tiny(2048), zero(2048, 0.0f);
        // Every third sample is negative and the rest are positive, so the gated signal is not a
        // constant.
        for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = (i % 3 == 0 ? -c.amplitude : c.amplitude);
        const std::vector<float> loud = c.onModulator ? noise(2048, 9) : saw(2048);
        const std::vector<float> outA = c.onModulator ? run(*a, loud, tiny) : run(*a, tiny, loud);
        const std::vector<float> outB = c.onModulator ? run(*b, loud, zero) : run(*b, zero, loud);
        if (c.gated) {
            EXPECT_EQ(outA, outB) << "amplitude " << c.amplitude << (c.onModulator ? " modulator" : " carrier");
        } else {
            EXPECT_NE(outA, outB) << "amplitude " << c.amplitude << (c.onModulator ? " modulator" : " carrier");
        }
    }
}

// The loud peak is taken over the second half of 8192 frames. After 60000 frames of a zero
// modulator, the last 1000 frames must fall below a millionth of it, and every envelope below
// 1e-6.
TEST(Vocoder, SilentModulatorFadesTheOutput) {
    auto v = makeVocoder();
    const float loud = peak(run(*v, saw(8192), noise(8192)), 4096);
    ASSERT_GT(loud, 0.01f);
    const std::vector<float> fading = run(*v, saw(60000), std::vector<float>(60000, 0.0f));
    EXPECT_LT(peak(fading, 59000), loud * 1e-6f);
    for (const VocoderEnvelope& e : v->envelopes) EXPECT_LT(e.envLevel, 1e-6f);
}

TEST(Vocoder, SilentCarrierGivesNearZero) {
    auto v = makeVocoder();
    // Even with a noisy modulator, a zero carrier must give nothing above 1e-15.
    EXPECT_LT(peak(run(*v, std::vector<float>(8192, 0.0f), noise(8192))), 1e-15f);
}

// Only the modulator is analysed: swapping the inputs changes the result.
TEST(Vocoder, SwappingCarrierAndModulatorChangesTheResult) {
    auto a = makeVocoder();
    auto b = makeVocoder();
    const std::vector<float> x = saw(4096), y = noise(4096);
    const std::vector<float> outA = run(*a, x, y);
    const std::vector<float> outB = run(*b, y, x);
    float largestDifference = 0.0f;
    for (size_t i = 0; i < outA.size(); ++i) largestDifference = std::max(largestDifference, std::fabs(outA[i] - outB[i]));
    // A difference above 0.01 somewhere shows the two inputs are not treated alike.
    EXPECT_GT(largestDifference, 0.01f);
}

TEST(Vocoder, DisabledLeavesOutputAndState) {
    auto v = makeVocoder();
    run(*v, saw(1000), noise(1000));
    const float envelope = v->envelopes[2].envLevel;
    const float low = v->carrierBands[5].low1;
    v->enabled = 0;
    // The prefilled 0.75 checks that a vocoder that is off writes nothing to out, rather than
    // passing an input through.
    std::vector<float> out(256, 0.75f);
    const std::vector<float> c = saw(256), m = noise(256);
    v->process(out.data(), c.data(), m.data(), 256);
    EXPECT_EQ(out, std::vector<float>(256, 0.75f));
    EXPECT_EQ(v->envelopes[2].envLevel, envelope);
    EXPECT_EQ(v->carrierBands[5].low1, low);
}

}  // namespace
}  // namespace doziveda
