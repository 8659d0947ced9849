/*
 * Checks the render report's helpers on hand-set values. OutputLevels gathers the sample count,
 * peak and clipping over interleaved stereo handed over in pieces. progressLine formats the
 * progress, and summaryLine formats the final one-line report.
 */
#include "app/render_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace doziveda {
namespace {

TEST(RenderReportTest, LevelsCountSamplesAtFullScaleOrBeyond) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Interleaved stereo: add takes frames, so each call of 2 frames reads 4 samples and the two
    // calls cover all 8. The peak is by magnitude, so -2.0 gives 2.0, and 0.999999 stays below
    // full scale.
    const std::vector<float> frames = {0.5f, -0.25f, 1.0f, -1.0f, 1.5f, nan, 0.999999f, -2.0f};
    OutputLevels levels;
    levels.add(frames.data(), 2);
    levels.add(frames.data() + 4, 2);  // in two calls, as the render hands them over
    EXPECT_EQ(levels.samples, 8u);
    EXPECT_EQ(levels.clipped, 4u) << "1.0, -1.0, 1.5 and -2.0; NaN is no sample at full scale";
    EXPECT_EQ(levels.peak, 2.0f);
}

TEST(RenderReportTest, ProgressShowsPositionTotalShareAndTimeLeft) {
    const struct Case {
        uint64_t done, total;
        double elapsed;
        const char* want;
    } cases[] = {
        {44100 * 30, 44100 * 120, 2.0, "  0:30.0 / 2:00.0   25%   6 s left"},
        {44100 * 119, 44100 * 120, 10.0, "  1:59.0 / 2:00.0   99%   1 s left"},  // 0.08 s rounds up
        {44100 * 120, 44100 * 120, 10.0, "  2:00.0 / 2:00.0  100%   0 s left"},
        {0, 44100, 0.5, "  0:00.0 / 0:01.0    0%"},  // no time left without a rate yet
        {44100 * 130, 0, 3.0, "  2:10.0   (the tail, until a second of silence)"},
        {44100 * 3661, 44100 * 7200, 60.0, "  61:01.0 / 120:00.0   50%   59 s left"},
    };
    // Time left scales the elapsed time by what remains: 2.0 s for 30 s done leaves 90 s, so 2.0 /
    // 30 * 90 = 6 s. A total of 0 shows only the position.
    for (const Case& c : cases) EXPECT_EQ(progressLine(c.done, c.total, c.elapsed), c.want);
}

TEST(RenderReportTest, SummaryGivesLengthLoudnessPeaksClippingAndSpeed) {
    OutputLevels quiet;
    quiet.peak = 0.5f;
    quiet.truePeak = 0.56f;
    quiet.loudness = -20.04;
    quiet.samples = 2 * 441000;
    // A peak of 0.5 is -6.02 dBFS and 0.56 is -5.04 dBTP, shown to a tenth. 441000 frames are 10
    // s, rendered in 0.5 s, which is 20x.
    EXPECT_EQ(summaryLine("out.wav", 441000, quiet, false, 0.5),
              "out.wav: 0:10.0, -20.0 LUFS, peak -6.0 dBFS, true peak -5.0 dBTP, 0 samples clipped (0%), 20x real "
              "time");

    OutputLevels loud;  // shorter than the meter's first block: no loudness
    loud.peak = 2.0f;
    loud.truePeak = 2.0f;
    loud.samples = 1000;
    loud.clipped = 1;
    // 500 frames are about 0.011 s rendered in 0.25 s, or 0.045x, shown as 0.0x. One clipped
    // sample in 1000 is 0.1%, and the noun turns singular.
    EXPECT_EQ(summaryLine("x.f32", 500, loud, true, 0.25),
              "x.f32: 0:00.0, peak +6.0 dBFS, true peak +6.0 dBTP, 1 sample at or over full scale (0.1%), 0.0x real "
              "time");

    OutputLevels silent;
    silent.peak = 1e-20f;  // what the engine's filters keep in silence
    silent.truePeak = 1e-20f;
    silent.samples = 2 * 44100;
    // An elapsed time of 0 leaves the speed out, and levels under the floors are named by the
    // floor.
    EXPECT_EQ(summaryLine("-", 44100, silent, false, 0.0),
              "-: 0:01.0, below -70 LUFS, peak below -90 dBFS, 0 samples clipped (0%)");
}

}  // namespace
}  // namespace doziveda
