// The loudness meter against signals whose loudness and true peak are known: the
// calibration tones of the loudness standard, its two gates, and a sine whose
// samples all miss its crests.
#include "audio/loudness_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace doziveda {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

// Interleaved stereo: a sine of the given amplitude on each side (0: silent side).
std::vector<float> sine(double seconds, double hz, double leftAmplitude, double rightAmplitude,
                        double phase = 0.0) {
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<float> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * kPi * hz * double(i) / kRate + phase);
        out[2 * i] = float(leftAmplitude * s);
        out[2 * i + 1] = float(rightAmplitude * s);
    }
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double amplitudeOf(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

double loudnessOf(const std::vector<float>& frames) {
    LoudnessMeter meter;
    meter.add(frames.data(), static_cast<uint32_t>(frames.size() / 2));
    return meter.integratedLoudness();
}

TEST(LoudnessMeter, KWeightingDerivedAt48kHzIsTheStandardsTable) {
    const auto stages = LoudnessMeter::kWeighting(48000.0);
    const struct Case {
        double got, want;
    } cases[] = {
        {stages[0].b0, 1.53512485958697},  {stages[0].b1, -2.69169618940638}, {stages[0].b2, 1.19839281085285},
        {stages[0].a1, -1.69065929318241}, {stages[0].a2, 0.73248077421585},  {stages[1].b0, 1.0},
        {stages[1].b1, -2.0},              {stages[1].b2, 1.0},               {stages[1].a1, -1.99004745483398},
        {stages[1].a2, 0.99007225036621},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-9);
}

TEST(LoudnessMeter, IntegratedLoudnessOfKnownSignals) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* what;
        std::vector<float> frames;
        double want;
    } cases[] = {
        {"997 Hz at full scale on one side", sine(5, 997, 1.0, 0.0), -3.01},
        {"997 Hz at -20 dBFS on both sides", sine(5, 997, 0.1, 0.1), -20.0},
        {"the absolute gate: everything below -70 LUFS", sine(5, 997, amplitudeOf(-75), amplitudeOf(-75)), -inf},
        // The blocks across the change count in part (-20.07); without the relative
        // gate the quiet half would pull the result to -23.0, without any gate the
        // silence to -26.0.
        {"the relative gate drops a part 20 LU down",
         joined(sine(10, 997, 0.1, 0.1), sine(10, 997, 0.01, 0.01)), -20.07},
        {"silence after the end does not count", joined(sine(10, 997, 0.1, 0.1), sine(30, 997, 0.0, 0.0)), -20.07},
        {"less than one 400 ms block", sine(0.39, 997, 1.0, 1.0), -inf},
    };
    for (const Case& c : cases) {
        const double got = loudnessOf(c.frames);
        if (std::isinf(c.want)) {
            EXPECT_EQ(got, c.want) << c.what;
        } else {
            EXPECT_NEAR(got, c.want, 0.02) << c.what;
        }
    }
}

TEST(LoudnessMeter, ResultsDoNotDependOnHowTheFramesArrive) {
    const std::vector<float> frames = joined(sine(3.3, 440, 0.5, 0.2), sine(1.7, 5000, 0.1, 0.9, 0.3));
    LoudnessMeter whole;
    whole.add(frames.data(), static_cast<uint32_t>(frames.size() / 2));
    LoudnessMeter pieces;
    uint32_t at = 0;
    for (uint32_t piece = 1; at < frames.size() / 2; piece = piece * 3 + 7) {
        const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(frames.size() / 2) - at);
        pieces.add(frames.data() + 2 * at, n);
        at += n;
    }
    EXPECT_EQ(pieces.integratedLoudness(), whole.integratedLoudness());
    EXPECT_EQ(pieces.truePeak(), whole.truePeak());
}

TEST(LoudnessMeter, TruePeakFindsCrestsBetweenSamples) {
    // A sine at a quarter of the rate, 45 degrees off: every sample is at +-0.707
    // of the amplitude, the crests lie half way between two samples. It fades in
    // and out over 0.1 s, as a sine cut off at full level has overshoots of its own.
    std::vector<float> quarter = sine(1, kRate / 4, 1.0, 0.5, kPi / 4);
    const size_t frames = quarter.size() / 2;
    const size_t fade = frames / 10;
    for (size_t i = 0; i < fade; ++i) {
        const float gain = float(0.5 - 0.5 * std::cos(kPi * double(i) / double(fade)));
        for (size_t at : {i, frames - 1 - i}) {
            quarter[2 * at] *= gain;
            quarter[2 * at + 1] *= gain;
        }
    }
    float samplePeak = 0.0f;
    for (float x : quarter) samplePeak = std::max(samplePeak, std::fabs(x));
    EXPECT_NEAR(samplePeak, 0.7071f, 1e-4f);
    LoudnessMeter meter;
    meter.add(quarter.data(), static_cast<uint32_t>(quarter.size() / 2));
    EXPECT_NEAR(LoudnessMeter::decibels(meter.truePeak()), 0.0, 0.05);

    // A lone full-scale sample, the very last one given: its own value, no less.
    std::vector<float> click(2 * 1000, 0.0f);
    click[2 * 999 + 1] = -1.0f;
    LoudnessMeter clickMeter;
    clickMeter.add(click.data(), 1000);
    EXPECT_EQ(clickMeter.truePeak(), 1.0f);

    // NaN counts as silence.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> broken = sine(1, 997, 0.1, 0.1);
    broken[4410] = nan;
    LoudnessMeter brokenMeter;
    brokenMeter.add(broken.data(), static_cast<uint32_t>(broken.size() / 2));
    EXPECT_NEAR(brokenMeter.integratedLoudness(), -20.0, 0.02);
    EXPECT_LT(brokenMeter.truePeak(), 0.11f);
}

}  // namespace
}  // namespace doziveda
