// Delta quantiser: fits a song's event timing into the 256 tick gaps an image can
// address.
//
// Every event of a list is stored as an index into one shared table of gaps (the
// tick distance from the previous event of the same list). When a song uses more
// distinct gaps than the table can address, the quantiser
//   1. chooses the table for the smallest largest error e: an event re-timed from
//      where the previous one landed (up to e ticks off) wants a gap within e of one
//      the song uses, so the table needs an entry within e of every such value. It
//      is found by binary search over e with a greedy cover that takes gaps the
//      song really uses where it can, so common gaps stay exact (a gap of 0, the
//      chord, is always kept);
//   2. re-times every list cumulatively: each event takes the table entry that puts
//      it nearest to its own intended tick, measured from where the previous event
//      actually landed. With the table of step 1 no error grows beyond e, however
//      long the list.
// The largest distance between an event's intended and final tick is reported.
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

struct QuantisedTiming {
    std::vector<std::vector<uint32_t>> lists;  // final ticks, same shape as the input
    std::vector<uint32_t> table;               // the distinct gaps in use, ascending
    uint32_t largestErrorTicks = 0;
    uint32_t movedEvents = 0;  // events whose tick changed
    bool quantised = false;    // false: the song fitted and nothing moved
};

// lists: ticks of each event list, each ascending. maxEntries: the table size (256).
QuantisedTiming quantiseDeltas(const std::vector<std::vector<uint32_t>>& lists, uint32_t maxEntries);

}  // namespace doziveda
