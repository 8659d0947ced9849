// The SamplePlayer rateScale that plays a recording at its own speed.
//
// A player reads rateScale x (oscillator frequency / 44100) samples per output
// sample. A sample recorded at sampleRate Hz sounds at its own pitch when, at its
// root note, it is read at sampleRate / 44100 samples per output sample, so
// rateScale = sampleRate / frequency(rootNote), with the engine's note frequencies.
// centsCorrection raises the pitch it plays at (a SoundFont's pitch correction).
// rateScaleFor(44100, 60) is the player's default, 44100 / 261.62634.
#pragma once

#include <algorithm>
#include <cmath>

namespace doziveda {

inline float rateScaleFor(double sampleRate, int rootNote, double centsCorrection = 0.0) {
    // The engine's note table, built here rather than shared so that the toolchain
    // never writes the table a render may be reading: the same iterated
    // single-precision product from 8.1758 Hz.
    const int note = std::clamp(rootNote, 0, 127);
    float hz = 8.1758f;
    for (int n = 0; n < note; ++n) hz = hz * 1.0594631f;
    return static_cast<float>(sampleRate * std::pow(2.0, centsCorrection / 1200.0) / double(hz));
}

}  // namespace doziveda
