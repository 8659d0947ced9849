// LoudnessMeter: the integrated loudness and the true peak of a stereo output, as a
// broadcast loudness meter measures them (ITU-R BS.1770-4). Loudness: both sides
// K-weighted (a high-frequency shelf and a high-pass, each a biquad derived from its
// analog prototype at the meter's rate), mean squares over 400 ms blocks that start
// every 100 ms, gated at -70 LUFS and then 10 LU below the loudness of the blocks
// that passed, in LUFS. True peak: the largest absolute value of the signal
// oversampled four times by a polyphase interpolator (a Kaiser-windowed sinc of 24
// taps a phase), so that a peak between two samples counts too.
//
// Used by `render` for its summary and by the tests that keep the built-in song's
// master in bounds. It reads the frames and changes nothing; standard library only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace doziveda {

class LoudnessMeter {
public:
    // One biquad, y = (b0 x + b1 x1 + b2 x2) - (a1 y1 + a2 y2).
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    // The two stages of the K-weighting at a sample rate in Hz: the shelf (about
    // +4 dB above 2 kHz), then the high-pass (about 38 Hz).
    static std::array<Biquad, 2> kWeighting(double sampleRate);

    explicit LoudnessMeter(double sampleRate = 44100.0);

    // Interleaved stereo frames, full scale at 1 (NaN counts as 0).
    void add(const float* interleaved, uint32_t frames);

    // Integrated loudness in LUFS of everything added; -infinity when no 400 ms
    // block is above the absolute gate (silence, or less than 400 ms).
    double integratedLoudness() const;
    // The largest absolute value of the oversampled signal, full scale at 1 (never
    // below the largest sample).
    float truePeak() const;

    static double decibels(double linear);

private:
    static constexpr int kTaps = 24;   // input samples per interpolated value
    static constexpr int kPhases = 4;  // values per input sample; phase 0 is the sample itself

    struct Side {
        double x1 = 0.0, x2 = 0.0, m1 = 0.0, m2 = 0.0, y1 = 0.0, y2 = 0.0;  // the two biquads' states
        // The last kTaps samples twice over, so that the window ending at any
        // sample lies in one piece: history[at, at + kTaps).
        float history[2 * kTaps] = {};
        float peak = 0.0f;
        // Windows still to interpolate: a window whose samples all lie below
        // peak / interpolatorGain_ cannot raise the peak and is skipped.
        int hot = 0;
    };

    // The largest absolute interpolated value of a window of kTaps samples, oldest
    // first: the four values from its middle sample on.
    float windowPeak(const float* window) const;

    std::array<Biquad, 2> filters_;
    float interpolator_[kTaps][kPhases];  // coefficient of window sample k for phase p
    float interpolatorGain_ = 0.0f;       // the largest sum of a phase's absolute coefficients
    uint32_t stepFrames_;                 // 100 ms
    Side sides_[2];
    int historyAt_ = 0;          // where the window starts, 0 to kTaps - 1
    double stepEnergy_ = 0.0;    // sum of squares of both weighted sides in the open step
    uint32_t stepFill_ = 0;      // frames in the open step
    std::vector<double> steps_;  // each closed step's sum of squares; a block is four
};

}  // namespace doziveda
