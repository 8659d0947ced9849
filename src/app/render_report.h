// What `render` tells about its work on standard error: a progress line while it
// runs on a terminal (position, total, share done, time left) and a summary line at
// the end (length, peak level, clipped samples, speed).
#pragma once

#include <cstdint>
#include <string>

namespace doziveda {

// The levels of an output, from the frames as floats where 1 is full scale (the
// engine's output times the output volume, before the 16-bit conversion's clip).
struct OutputLevels {
    float peak = 0.0f;     // largest absolute sample; NaN is left out
    uint64_t samples = 0;  // left and right count one each
    uint64_t clipped = 0;  // samples at full scale or beyond

    void add(const float* interleaved, uint32_t frames);
};

// "  1:02.0 / 2:41.3   38%   4 s left". total 0: not known (the tail of a whole
// song), then only the position. elapsedSeconds is the time the render has taken.
std::string progressLine(uint64_t doneFrames, uint64_t totalFrames, double elapsedSeconds);

// "out.wav: 2:41.3, peak -0.8 dBFS, 1,204 samples clipped (0.004%), 81x real time".
// float32: the output keeps samples beyond full scale, so they are "over full
// scale" rather than clipped.
std::string summaryLine(const std::string& output, uint64_t frames, const OutputLevels& levels, bool float32,
                        double elapsedSeconds);

}  // namespace doziveda
