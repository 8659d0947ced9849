// Fitting event timing into 256 tick gaps: nothing moves when the song fits; when it
// does not, the table fits, chords stay chords, the reported error is the largest
// real one, and errors do not pile up along a list.
#include "authoring/delta_quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace doziveda {
namespace {

using Lists = std::vector<std::vector<uint32_t>>;

// Checks the result against the input: same shape, ascending lists, every gap in the
// table, the table within maxEntries, and the reported error the largest real one.
void expectConsistent(const Lists& input, const QuantisedTiming& q, uint32_t maxEntries) {
    ASSERT_EQ(q.lists.size(), input.size());
    EXPECT_LE(q.table.size(), maxEntries);
    const std::set<uint32_t> table(q.table.begin(), q.table.end());
    uint32_t largest = 0;
    uint32_t moved = 0;
    for (size_t l = 0; l < input.size(); ++l) {
        ASSERT_EQ(q.lists[l].size(), input[l].size());
        uint32_t previous = 0;
        for (size_t k = 0; k < input[l].size(); ++k) {
            ASSERT_GE(q.lists[l][k], previous);
            EXPECT_EQ(table.count(q.lists[l][k] - previous), 1u);
            previous = q.lists[l][k];
            const uint32_t error = uint32_t(std::llabs(int64_t(q.lists[l][k]) - int64_t(input[l][k])));
            largest = std::max(largest, error);
            moved += error != 0;
        }
    }
    EXPECT_EQ(q.largestErrorTicks, largest);
    EXPECT_EQ(q.movedEvents, moved);
}

TEST(DeltaQuantiser, ASongThatFitsIsLeftAlone) {
    const Lists lists = {{0, 10, 10, 30}, {}, {5, 25, 1000000}};
    const QuantisedTiming q = quantiseDeltas(lists, 256);
    EXPECT_FALSE(q.quantised);
    EXPECT_EQ(q.lists, lists);
    EXPECT_EQ(q.table, (std::vector<uint32_t>{0, 5, 10, 20, 999975}));
    EXPECT_EQ(q.largestErrorTicks, 0u);
}

TEST(DeltaQuantiser, TooManyGapsFitWithTheLeastLargestError) {
    const struct Case {
        const char* name;
        uint32_t gaps;     // distinct gaps 1..gaps, in one list
        uint32_t entries;  // table size
        // The smallest e for which entries 2e + 1 apart cover gaps 1..gaps widened by
        // e on both sides, as re-timing from a late or early event needs.
        uint32_t wantError;
    } cases[] = {
        {"one more than fits", 257, 256, 1},
        {"three per entry", 300, 100, 2},
        {"five per entry", 500, 100, 3},
        {"many", 5000, 256, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists lists(1);
        uint32_t tick = 0;
        for (uint32_t g = 1; g <= c.gaps; ++g) lists[0].push_back(tick += g);
        const QuantisedTiming q = quantiseDeltas(lists, c.entries);
        EXPECT_TRUE(q.quantised);
        expectConsistent(lists, q, c.entries);
        EXPECT_EQ(q.largestErrorTicks, c.wantError);
    }
}

TEST(DeltaQuantiser, ChordsStayChordsAndCommonGapsStayExact) {
    // Chords (gap 0) on a grid of 480 among 400 scattered gaps in another list.
    Lists lists(2);
    for (uint32_t k = 0; k < 50; ++k) {
        for (int voice = 0; voice < 3; ++voice) lists[0].push_back(480 * k);
    }
    uint32_t tick = 0;
    for (uint32_t g = 0; g < 400; ++g) lists[1].push_back(tick += 1000 + g * 7);
    const QuantisedTiming q = quantiseDeltas(lists, 256);
    expectConsistent(lists, q, 256);
    EXPECT_GT(q.largestErrorTicks, 0u);
    EXPECT_EQ(q.lists[0], lists[0]);
}

TEST(DeltaQuantiser, ErrorsDoNotPileUpAlongALongList) {
    // 20,000 events with pseudo-random gaps: the error stays within the table's
    // cover, however long the list.
    Lists lists(1);
    uint32_t state = 7;
    uint32_t tick = 0;
    for (int k = 0; k < 20000; ++k) {
        state = state * 1103515245u + 12345u;
        lists[0].push_back(tick += 100 + (state >> 16) % 3000);
    }
    const QuantisedTiming q = quantiseDeltas(lists, 256);
    expectConsistent(lists, q, 256);
    EXPECT_LE(q.largestErrorTicks, 12u);  // 3000 gaps over 256 entries: about 6 either side
}

}  // namespace
}  // namespace doziveda
