/*
 * Builds the text that `render` prints on standard error and gathers the output levels that text
 * reports. OutputLevels::add accumulates the peak, the sample count and the clip count one chunk
 * at a time. progressLine and summaryLine turn frame counts at the fixed 44100 Hz into song times
 * and format their figures through a small snprintf helper. summaryLine expects the
 * LoudnessMeter's true peak and loudness to have been copied into OutputLevels first.
 */
#include "app/render_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "authoring/text_format.h"

namespace doziveda {

namespace {

constexpr double kFramesPerSecond = 44100.0;
// 20 × log10(1/32767) ≈ -90.309 dB.
constexpr double kOneStepDb = -90.309;  // 20 log10(1 / 32767)
// 0.4 s × 44100 = 17640 frames.
constexpr uint64_t kLoudnessBlockFrames = 17640;  // 400 ms: the loudness meter's first block

// snprintf truncates anything past 64 characters. b is ignored by formats with one conversion.
std::string printed(const char* format, double a, double b = 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

void OutputLevels::add(const float* interleaved, uint32_t frames) {
    // A NaN sample never passes `a > peakHere`, so it leaves the peak alone.
    float peakHere = peak;
    uint64_t clippedHere = 0;
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const float a = std::fabs(interleaved[i]);
        if (a > peakHere) peakHere = a;
        if (a >= 1.0f) ++clippedHere;
    }
    peak = peakHere;
    clipped += clippedHere;
    samples += 2 * uint64_t(frames);
}

std::string progressLine(uint64_t doneFrames, uint64_t totalFrames, double elapsedSeconds) {
    std::string line = "  " + formatSongTime(double(doneFrames) / kFramesPerSecond);
    if (totalFrames == 0) return line + "   (the tail, until a second of silence)";
    // share is clamped at 1 once done passes total, and floored so that 99.6% shows as 99%.
    const double share = std::min(1.0, double(doneFrames) / double(totalFrames));
    line += " / " + formatSongTime(double(totalFrames) / kFramesPerSecond);
    line += printed("  %3.0f%%", std::floor(share * 100.0));
    if (doneFrames > 0 && elapsedSeconds > 0.0) {
        // Time left is elapsed × remaining / done. For example, 10 s for 441000 of 1323000 frames
        // gives 10 × 882000 / 441000 = 20 s.
        const double left =
            elapsedSeconds * double(totalFrames - std::min(doneFrames, totalFrames)) / double(doneFrames);
        line += printed("   %.0f s left", std::ceil(left));
    }
    return line;
}

std::string summaryLine(const std::string& output, uint64_t frames, const OutputLevels& levels, bool float32,
                        double elapsedSeconds) {
    std::string line = output + ": " + formatSongTime(double(frames) / kFramesPerSecond);
    if (frames >= kLoudnessBlockFrames) {
        line += std::isinf(levels.loudness) ? std::string(", below -70 LUFS") : printed(", %.1f LUFS", levels.loudness);
    }
    // Below one step of 16 bits (-90.3 dBFS) the figure says nothing a listener
    // could hear (the engine keeps tiny values in its filters' states).
    const auto decibels = [](float linear) {
        // A silent output (linear 0) maps to -1000, below kOneStepDb. Values within ±0.05 dB print
        // as 0.0 rather than -0.0.
        const double db = linear > 0.0f ? 20.0 * std::log10(double(linear)) : -1000.0;
        return std::fabs(db) < 0.05 ? 0.0 : db;
    };
    const double db = decibels(levels.peak);
    if (db < kOneStepDb) {
        line += ", peak below -90 dBFS";
    } else {
        line += printed(", peak %+.1f dBFS, true peak %+.1f dBTP", db, decibels(levels.truePeak));
    }
    // With no samples the share is 0, which avoids a division by zero.
    const double share = levels.samples == 0 ? 0.0 : 100.0 * double(levels.clipped) / double(levels.samples);
    line += ", " + withCommas(levels.clipped) + (levels.clipped == 1 ? " sample " : " samples ") +
            (float32 ? "at or over full scale" : "clipped") + printed(" (%.3g%%)", share);
    if (elapsedSeconds > 0.0) {
        const double speed = double(frames) / kFramesPerSecond / elapsedSeconds;
        // Below 10x the speed keeps one decimal.
        line += printed(speed >= 10.0 ? ", %.0fx real time" : ", %.1fx real time", speed);
    }
    return line;
}

}  // namespace doziveda
