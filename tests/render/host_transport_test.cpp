// The host transport: song time follows the host's frames while it rolls, runs on
// freely while it stands and from the start when the host never reports, relocates
// on a report that differs from where the song has run to, and maps other rates to
// 44100 Hz frames with floor division.
#include "render/host_transport.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(HostTransport, FollowsRelocatesAndRunsOnWhileStopped) {
    struct Step {
        const char* what;
        uint32_t advance;   // frames run before the report
        int64_t frame;      // the report (speed 0: stopped)
        double speed;
        bool relocate;      // what report() answers
        int64_t hostFrame;  // where the song is after it
        bool rolling;
    };
    const Step steps[] = {
        {"rolling where the song is", 512, 512, 1.0, false, 512, true},
        {"a jump", 100, 9000, 1.0, true, 9000, true},
        {"a loop back off the grid", 300, 1234, 1.0, true, 1234, true},
        {"stop: no relocate", 64, 1298, 0.0, false, 1298, false},
        {"stopped, the host's frame stands: the song runs on", 1000, 1298, 0.0, false, 2298, false},
        {"roll again where the host stood", 10, 1298, 1.0, true, 1298, true},
        {"varispeed is rolling", 64, 1362, 0.5, false, 1362, true},
    };
    HostTransport transport;
    EXPECT_TRUE(transport.rolling()) << "no report yet: rolling from the first block";
    EXPECT_FALSE(transport.reported());
    for (const Step& s : steps) {
        transport.advance(s.advance);
        EXPECT_EQ(transport.report(s.frame, s.speed), s.relocate) << s.what;
        EXPECT_EQ(transport.hostFrame(), s.hostFrame) << s.what;
        EXPECT_EQ(transport.rolling(), s.rolling) << s.what;
    }
}

TEST(HostTransport, SongFramesAtOtherRates) {
    struct Case {
        uint32_t rate;
        int64_t host, song;
    };
    const Case cases[] = {
        {44100, 12345, 12345}, {44100, -7, -7},  {48000, 48000, 44100}, {48000, 1, 0},
        {48000, -1, -1},       {22050, 3, 6},    {96000, 95999, 44099},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostTransport(c.rate).songFrame(c.host), c.song) << c.rate << " Hz, frame " << c.host;
    }
}

}  // namespace
}  // namespace doziveda
