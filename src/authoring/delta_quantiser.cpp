#include "authoring/delta_quantiser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace doziveda {

namespace {

constexpr int64_t kMaxGap = 0xFFFFFF;  // a delta-table entry holds 24 bits

// A table for a largest error of e ticks, or an empty one when more than
// maxEntries would be needed. An event re-timed from where the previous one landed
// (at most e ticks off) wants a gap within e of one the song uses, so the table must
// have an entry within e of every value in [g - e, g + e] for every gap g: then no
// error ever grows beyond e, however long a list runs. Greedily from the smallest
// uncovered value u, the entry is the largest gap the song uses in [u, u + e] (so
// that common gaps stay exact; a gap of 0, the chord, is always one), or u + e when
// there is none, which covers up to entry + e.
std::vector<uint32_t> coverWithin(const std::vector<uint32_t>& gaps, int64_t e, uint32_t maxEntries) {
    std::vector<uint32_t> table;
    int64_t covered = INT64_MIN;  // every value up to here has an entry within e
    for (const uint32_t gap : gaps) {
        const int64_t top = int64_t(gap) + e;
        int64_t u = std::max(covered + 1, int64_t(gap) - e);
        while (u <= top) {
            const int64_t low = std::max<int64_t>(u, 0);
            const auto above = std::upper_bound(gaps.begin(), gaps.end(), uint64_t(u + e),
                                                [](uint64_t value, uint32_t g) { return value < uint64_t(g); });
            int64_t entry = u + e;
            if (above != gaps.begin() && int64_t(*(above - 1)) >= low) entry = *(above - 1);
            // No entry can exceed the longest gap an image holds; values beyond it
            // (wanted only by an event running early) take the longest.
            if (entry > kMaxGap) {
                if (kMaxGap < low) return table;
                entry = kMaxGap;
            }
            if (table.size() == maxEntries) return {};
            table.push_back(static_cast<uint32_t>(entry));
            covered = entry + e;
            u = covered + 1;
        }
    }
    return table;
}

// The entry that moves an event from `from` nearest to `target`; ties take the
// shorter gap.
uint32_t nearestEntry(const std::vector<uint32_t>& table, int64_t wanted) {
    if (wanted <= int64_t(table.front())) return table.front();
    const auto above = std::lower_bound(table.begin(), table.end(), uint64_t(wanted),
                                        [](uint32_t entry, uint64_t w) { return uint64_t(entry) < w; });
    if (above == table.end()) return table.back();
    const auto below = above - 1;
    return (wanted - int64_t(*below) <= int64_t(*above) - wanted) ? *below : *above;
}

}  // namespace

QuantisedTiming quantiseDeltas(const std::vector<std::vector<uint32_t>>& lists, uint32_t maxEntries) {
    QuantisedTiming result;
    result.lists = lists;
    std::vector<uint32_t> gaps;
    for (const std::vector<uint32_t>& list : lists) {
        uint32_t previous = 0;
        for (uint32_t tick : list) {
            gaps.push_back(tick - previous);
            previous = tick;
        }
    }
    std::sort(gaps.begin(), gaps.end());
    gaps.erase(std::unique(gaps.begin(), gaps.end()), gaps.end());
    if (gaps.size() <= maxEntries || maxEntries < 2) {
        result.table = gaps;
        return result;
    }

    // The smallest e whose table fits. At e = the largest gap, two entries do (the
    // smallest gap, and one above the largest).
    int64_t low = 0;
    int64_t high = int64_t(gaps.back()) + 1;
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (!coverWithin(gaps, mid, maxEntries).empty()) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    result.table = coverWithin(gaps, low, maxEntries);
    if (result.table.empty()) throw std::invalid_argument("the timing cannot be fitted into the table of gaps");
    result.quantised = true;

    for (size_t l = 0; l < lists.size(); ++l) {
        int64_t at = 0;
        for (size_t k = 0; k < lists[l].size(); ++k) {
            const int64_t target = lists[l][k];
            at += nearestEntry(result.table, target - at);
            if (at > int64_t(UINT32_MAX)) {
                throw std::invalid_argument("quantising the timing pushes an event past tick 4294967295");
            }
            result.lists[l][k] = static_cast<uint32_t>(at);
            const uint64_t error = static_cast<uint64_t>(std::llabs(at - target));
            if (error != 0) ++result.movedEvents;
            result.largestErrorTicks = std::max<uint32_t>(result.largestErrorTicks, static_cast<uint32_t>(error));
        }
    }
    // Entries no event ended up using are dropped.
    std::vector<uint32_t> used;
    for (const std::vector<uint32_t>& list : result.lists) {
        uint32_t previous = 0;
        for (uint32_t tick : list) {
            used.push_back(tick - previous);
            previous = tick;
        }
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    result.table = used;
    return result;
}

}  // namespace doziveda
