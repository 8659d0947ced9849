#include "authoring/text_format.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(FormatSongTime, RoundsToTheNearestTenthAndCarriesIntoTheMinutes) {
    const struct Case {
        double seconds;
        const char* want;
    } cases[] = {
        {0.0, "0:00.0"},
        {352768.0 / 44100.0, "0:08.0"},  // bar 5 at 120 bpm, on the slice grid: 7.9993 s
        {7.94, "0:07.9"},
        {59.94, "0:59.9"},
        {59.96, "1:00.0"},  // never "0:60.0"
        {161.34, "2:41.3"},
        {3599.97, "60:00.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatSongTime(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace doziveda
