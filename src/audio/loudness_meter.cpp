#include "audio/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace doziveda {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Block loudness is -0.691 + 10 log10(sum over the sides of the mean square); the
// offset makes a 997 Hz sine at full scale on one side read -3.01 LUFS.
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -10.0;
// The interpolator's Kaiser window: beta 9 (stop band about 90 dB down), half
// width half a sample beyond the outermost tap, so that no tap weighs zero.
constexpr double kKaiserBeta = 9.0;

double loudnessOf(double meanSquare) { return kLoudnessOffset + 10.0 * std::log10(meanSquare); }
double meanSquareOf(double lufs) { return std::pow(10.0, (lufs - kLoudnessOffset) / 10.0); }

}  // namespace

std::array<LoudnessMeter::Biquad, 2> LoudnessMeter::kWeighting(double sampleRate) {
    // The analog prototypes of the standard's two stages, which its 48 kHz table
    // samples: a high shelf of +4.0 dB about 1,682 Hz (Q 0.7072) and a high-pass at
    // 38.1 Hz (Q 0.5003). The bilinear transform with the corner prewarped (K)
    // gives the same responses at any rate.
    std::array<Biquad, 2> stages{};
    {
        const double f0 = 1681.974450955533;
        const double gainDb = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);  // the shelf's mid-band gain
        const double a0 = 1.0 + k / q + k * k;
        stages[0] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        stages[1] = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    return stages;
}

LoudnessMeter::LoudnessMeter(double sampleRate)
    : filters_(kWeighting(sampleRate)), stepFrames_(static_cast<uint32_t>(std::lround(sampleRate / 10.0))) {
    // Phase p interpolates at kTaps / 2 - 1 + p / 4 within the window: from the
    // middle sample a quarter of a sample at a time towards the next.
    const double halfWidth = kTaps / 2.0 + 0.5;
    const double windowScale = 1.0 / std::cyl_bessel_i(0.0, kKaiserBeta);
    for (int p = 0; p < kPhases; ++p) {
        const double at = kTaps / 2 - 1 + p / double(kPhases);
        double sum = 0.0;
        double taps[kTaps];
        for (int k = 0; k < kTaps; ++k) {
            const double u = k - at;
            const double sinc = u == 0.0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
            const double r = u / halfWidth;
            taps[k] = sinc * std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - r * r)) * windowScale;
            sum += taps[k];
        }
        // Each phase passes a constant unchanged; phase 0 is then exactly the sample.
        double gain = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            interpolator_[k][p] = float(taps[k] / sum);
            gain += std::fabs(taps[k] / sum);
        }
        interpolatorGain_ = std::max(interpolatorGain_, float(gain));
    }
}

float LoudnessMeter::windowPeak(const float* window) const {
    // Phases side by side, so that the loop runs four at once.
    float values[kPhases] = {};
    for (int k = 0; k < kTaps; ++k) {
        for (int p = 0; p < kPhases; ++p) values[p] += interpolator_[k][p] * window[k];
    }
    float peak = 0.0f;
    for (int p = 0; p < kPhases; ++p) peak = std::fmax(peak, std::fabs(values[p]));
    return peak;
}

void LoudnessMeter::add(const float* interleaved, uint32_t frames) {
    const Biquad& shelf = filters_[0];
    const Biquad& highPass = filters_[1];
    for (uint32_t i = 0; i < frames; ++i) {
        for (int s = 0; s < 2; ++s) {
            Side& side = sides_[s];
            float x = interleaved[2 * i + s];
            if (x != x) x = 0.0f;
            const double m = shelf.b0 * x + shelf.b1 * side.x1 + shelf.b2 * side.x2 - shelf.a1 * side.m1 -
                             shelf.a2 * side.m2;
            const double y = highPass.b0 * m + highPass.b1 * side.m1 + highPass.b2 * side.m2 - highPass.a1 * side.y1 -
                             highPass.a2 * side.y2;
            side.x2 = side.x1;
            side.x1 = x;
            side.m2 = side.m1;
            side.m1 = m;
            side.y2 = side.y1;
            side.y1 = y;
            stepEnergy_ += y * y;

            side.history[historyAt_] = x;
            side.history[historyAt_ + kTaps] = x;
            if (std::fabs(x) * interpolatorGain_ >= side.peak) side.hot = kTaps;
        }
        historyAt_ = historyAt_ + 1 == kTaps ? 0 : historyAt_ + 1;
        for (Side& side : sides_) {
            if (side.hot == 0) continue;
            --side.hot;
            side.peak = std::fmax(side.peak, windowPeak(side.history + historyAt_));
        }
        if (++stepFill_ == stepFrames_) {
            steps_.push_back(stepEnergy_);
            stepEnergy_ = 0.0;
            stepFill_ = 0;
        }
    }
}

double LoudnessMeter::integratedLoudness() const {
    const double blockFrames = 4.0 * stepFrames_;
    std::vector<double> blocks;  // mean squares of the blocks above the absolute gate
    for (size_t j = 0; j + 4 <= steps_.size(); ++j) {
        const double meanSquare = (steps_[j] + steps_[j + 1] + steps_[j + 2] + steps_[j + 3]) / blockFrames;
        if (meanSquare > meanSquareOf(kAbsoluteGateLufs)) blocks.push_back(meanSquare);
    }
    if (blocks.empty()) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (double b : blocks) sum += b;
    const double relativeGate = sum / double(blocks.size()) * std::pow(10.0, kRelativeGateLu / 10.0);
    double gatedSum = 0.0;
    size_t gated = 0;
    for (double b : blocks) {
        if (b > relativeGate) {
            gatedSum += b;
            ++gated;
        }
    }
    return loudnessOf(gatedSum / double(gated));
}

float LoudnessMeter::truePeak() const {
    // The last half window of samples has not reached the middle yet: run it out
    // with silence, on copies.
    float peak = 0.0f;
    for (const Side& side : sides_) {
        float history[2 * kTaps];
        std::copy(side.history, side.history + 2 * kTaps, history);
        int at = historyAt_;
        float sidePeak = side.peak;
        for (int i = 0; i < kTaps / 2; ++i) {
            history[at] = 0.0f;
            history[at + kTaps] = 0.0f;
            at = at + 1 == kTaps ? 0 : at + 1;
            sidePeak = std::fmax(sidePeak, windowPeak(history + at));
        }
        peak = std::fmax(peak, sidePeak);
    }
    return peak;
}

double LoudnessMeter::decibels(double linear) { return 20.0 * std::log10(linear); }

}  // namespace doziveda
