// BiquadFilter: parameter clamps, DC behaviour of the four responses, and the
// frozen state of a filter that is off.
#include "fx/biquad_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/render_block.h"

namespace doziveda {
namespace {

BiquadFilter makeFilter(int32_t mode, float cutoff, float resonance) {
    BiquadFilter f{};
    f.init();
    f.enabled = 1;
    f.mode = mode;
    f.cutoff = cutoff;
    f.resonance = resonance;
    return f;
}

// In place, as the chains call it, in slices of at most 256 frames.
void run(BiquadFilter& f, std::vector<float>& signal) {
    for (size_t at = 0; at < signal.size(); at += kSliceFrames) {
        RenderBlock block{};
        block.frames = static_cast<uint32_t>(std::min<size_t>(kSliceFrames, signal.size() - at));
        f.process(signal.data() + at, signal.data() + at, block);
    }
}

std::vector<float> noise(size_t frames) {
    std::minstd_rand rng(7);
    std::vector<float> v(frames);
    for (float& s : v) s = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) * 1e-3f;
    return v;
}

std::vector<float> state(const BiquadFilter& f) { return {f.x1, f.x2, f.y1, f.y2, f.X1, f.X2, f.Y1, f.Y2}; }

std::vector<float> filtered(int32_t mode, float cutoff, float resonance) {
    BiquadFilter f = makeFilter(mode, cutoff, resonance);
    std::vector<float> signal = noise(1024);
    run(f, signal);
    return signal;
}

// Settings outside the used ranges behave exactly like the nearest end, and the
// ends are where they are: a setting just inside differs.
TEST(BiquadFilter, SettingsAreClampedToTheirRanges) {
    struct Case {
        float cutoff, resonance, endCutoff, endResonance, insideCutoff, insideResonance;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.01f, 0.5f, 0.0101f, 0.5f},         {1.0f, 0.5f, 0.98f, 0.5f, 0.9799f, 0.5f},
        {0.5f, 0.0f, 0.5f, 0.01f, 0.5f, 0.0101f},         {0.5f, 1.0f, 0.5f, 0.99f, 0.5f, 0.9899f},
        {-7.0f, 1e30f, 0.01f, 0.99f, 0.0101f, 0.9899f},   {1e30f, -1e30f, 0.98f, 0.01f, 0.9799f, 0.0101f},
    };
    for (int32_t mode = 0; mode < 4; ++mode) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " cutoff " << c.cutoff << " resonance " << c.resonance);
            const std::vector<float> atEnd = filtered(mode, c.endCutoff, c.endResonance);
            EXPECT_EQ(filtered(mode, c.cutoff, c.resonance), atEnd);
            EXPECT_NE(filtered(mode, c.insideCutoff, c.insideResonance), atEnd);
        }
    }
}

// Low-pass and notch pass DC unchanged; high-pass and band-pass remove it.
TEST(BiquadFilter, ConstantInputSettles) {
    struct Case {
        int32_t mode;
        float dcGain;
    };
    const Case cases[] = {{kBiquadLowPass, 1.0f}, {kBiquadHighPass, 0.0f}, {kBiquadBandPass, 0.0f}, {kBiquadNotch, 1.0f}};
    for (const Case& c : cases) {
        for (float resonance : {0.0f, 0.3f, 1.0f}) {
            BiquadFilter f = makeFilter(c.mode, 0.3f, resonance);
            std::vector<float> signal(44100, 0.5f);
            run(f, signal);
            EXPECT_NEAR(signal.back(), 0.5f * c.dcGain, 1e-5f) << "mode " << c.mode << " resonance " << resonance;
        }
    }
}

// Off, or with a mode that has no response of its own, the buffer is left as it
// is and the state does not move.
TEST(BiquadFilter, DisabledOrUnknownModeLeavesBufferAndState) {
    struct Case {
        int32_t enabled, mode;
    };
    const Case cases[] = {{0, kBiquadLowPass}, {0, kBiquadBandPass}, {1, 4}, {1, -1}};
    for (const Case& c : cases) {
        BiquadFilter f = makeFilter(kBiquadLowPass, 0.4f, 0.6f);
        std::vector<float> warm = noise(300);
        run(f, warm);
        const std::vector<float> before = state(f);
        f.enabled = c.enabled;
        f.mode = c.mode;
        std::vector<float> signal = noise(512);
        const std::vector<float> original = signal;
        run(f, signal);
        EXPECT_EQ(signal, original) << "enabled " << c.enabled << " mode " << c.mode;
        EXPECT_EQ(state(f), before) << "enabled " << c.enabled << " mode " << c.mode;
    }
}

}  // namespace
}  // namespace doziveda
