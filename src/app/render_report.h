// What `render` tells about its work on standard error: a progress line while it
// runs on a terminal (position, total, share done, time left) and a summary line at
// the end (length, loudness, peak and true peak, clipped samples, speed).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace doziveda {

// The levels of an output, from the frames as floats where 1 is full scale (the
// engine's output times the output volume, before the 16-bit conversion's clip).
struct OutputLevels {
    float peak = 0.0f;     // largest absolute sample; NaN is left out
    uint64_t samples = 0;  // left and right count one each
    uint64_t clipped = 0;  // samples at full scale or beyond
    // From a LoudnessMeter over the same frames, once they are all in.
    float truePeak = 0.0f;                                       // 4x oversampled, 1 is full scale
    double loudness = -std::numeric_limits<double>::infinity();  // integrated, LUFS

    void add(const float* interleaved, uint32_t frames);
};

// "  1:02.0 / 2:41.3   38%   4 s left". total 0: not known (the tail of a whole
// song), then only the position. elapsedSeconds is the time the render has taken.
std::string progressLine(uint64_t doneFrames, uint64_t totalFrames, double elapsedSeconds);

// "out.wav: 2:41.3, -13.0 LUFS, peak -1.4 dBFS, true peak -1.1 dBTP, 0 samples
// clipped (0%), 81x real time". The loudness is left out for less than 0.4 s (the
// meter's first block), the true peak with a peak below one 16-bit step. float32:
// the output keeps samples beyond full scale, so they are "over full scale" rather
// than clipped.
std::string summaryLine(const std::string& output, uint64_t frames, const OutputLevels& levels, bool float32,
                        double elapsedSeconds);

}  // namespace doziveda
