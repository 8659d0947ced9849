/*
 * Builds the song's event timeline from delta-coded streams and plays it out slice by slice. For
 * each channel, decode reads a note-on list, a note-off list and 34 controller lists, each kept as
 * running sums of ticks, notes and values. It converts ticks to frames and then sorts everything
 * with eventBefore. advance walks the sorted list from the cursor and dispatches each event whose
 * frame falls inside the slice.
 */
#include "song/event_list.h"

#include <algorithm>
#include <string>

#include "engine/synth.h"
#include "song/song_error.h"
#include "song/stream_table.h"

namespace doziveda {

bool eventBefore(const Event& a, const Event& b) {
    // At one frame and channel, a note-off (kind 8) sorts before a note-on (9), so a note released
    // and struck again at once is struck after its release.
    const uint32_t ta = static_cast<uint32_t>(a.time);
    const uint32_t tb = static_cast<uint32_t>(b.time);
    if (ta != tb) return ta < tb;
    const int ca = a.status & 0x0F;
    const int cb = b.status & 0x0F;
    if (ca != cb) return ca < cb;
    const int ka = a.status >> 4;
    const int kb = b.status >> 4;
    if (ka != kb) return ka < kb;  // 8 note-off, 9 note-on, B controller
    if (a.seq != b.seq) return a.seq < b.seq;
    return a.data1 < b.data1;
}

namespace {

// Tick count to frames: the product in double, truncated; confined to the times
// the cursor can reach.
int32_t ticksToFrames(uint32_t ticks, double samplesPerTick) {
    const double frames = static_cast<double>(ticks) * samplesPerTick;
    // The negated test also catches a NaN product; 2^31 frames or more would not fit the int32
    // times.
    if (!(frames >= 0.0 && frames < 2147483648.0)) {
        throw SongError("an event lies at tick " + std::to_string(ticks) +
                        ", at or beyond 2^31 frames (or samples per tick is not a finite positive number)");
    }
    return static_cast<int32_t>(frames);
}

}  // namespace

void EventList::decode(StreamTable& streams) {
    items.clear();
    count = next = 0;
    now = 0;
    samplesPerTick = streams.readF64(kStreamHeaders);
    const uint32_t entryCount = streams.readU32(kStreamHeaders);
    if (entryCount > kMaxDeltaEntries) {
        throw SongError("the delta table has " + std::to_string(entryCount) + " entries, more than 4,096");
    }
    // entryCount is already bounded by this array's size.
    uint32_t entries[kMaxDeltaEntries];
    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint32_t b0 = streams.readU8(kStreamDeltaLow);
        const uint32_t b1 = streams.readU8(kStreamDeltaMid);
        const uint32_t b2 = streams.readU8(kStreamDeltaHigh);
        // Three byte streams give a 24-bit tick delta: bytes 16, 2, 0 give 16 + 512 = 528.
        entries[i] = b0 + 256u * b1 + 65536u * b2;
    }
    auto delta = [&](uint32_t channel) {
        const uint32_t idx = streams.readU8(kStreamDeltaIndex);
        if (idx >= entryCount) {
            throw SongError("channel " + std::to_string(channel) + ": an event names delta-table entry " +
                            std::to_string(idx) + " of " + std::to_string(entryCount));
        }
        return entries[idx];
    };
    auto checkCount = [&](uint32_t k) {
        // Summed in 64 bits, so a huge k cannot wrap past the limit.
        if (static_cast<uint64_t>(items.size()) + k > kMaxEvents) {
            throw SongError("the song holds more than 65,535 events");
        }
        items.reserve(items.size() + k);
    };
    for (uint32_t ch = 0; ch < 16; ++ch) {
        uint32_t k = streams.readU32(kStreamHeaders);
        checkCount(k);
        uint32_t ticks = 0;
        uint32_t note = 0;
        uint32_t velocity = 0;
        for (uint32_t j = 0; j < k; ++j) {
            ticks += delta(ch);
            // Each byte is a signed step added modulo 2^32: 0xFE lowers the running note by 2, and
            // only the low eight bits are stored.
            note += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamNoteDelta)));
            velocity += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamVelocityDelta)));
            items.push_back({ticksToFrames(ticks, samplesPerTick), static_cast<uint8_t>(0x90 + ch),
                             static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), j});
        }
        k = streams.readU32(kStreamHeaders);
        checkCount(k);
        ticks = 0;
        note = 0;
        for (uint32_t j = 0; j < k; ++j) {
            ticks += delta(ch);
            note += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamNoteDelta)));
            int32_t t = ticksToFrames(ticks, samplesPerTick);
            // Frame 441 gives 440; frame 0 stays 0, so no time falls before the start.
            if (t != 0) t = t - 1;  // a note-off sounds one frame before its tick
            items.push_back({t, static_cast<uint8_t>(0x80 + ch), static_cast<uint8_t>(note), 0, j});
        }
        for (uint32_t cc = 0; cc <= 33; ++cc) {
            k = streams.readU32(kStreamHeaders);
            checkCount(k);
            ticks = 0;
            uint32_t value = 0;
            for (uint32_t j = 0; j < k; ++j) {
                ticks += delta(ch);
                value += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamValueDelta)));
                items.push_back({ticksToFrames(ticks, samplesPerTick), static_cast<uint8_t>(0xB0 + ch),
                                 static_cast<uint8_t>(cc), static_cast<uint8_t>(value), j});
            }
        }
    }
    std::sort(items.begin(), items.end(), eventBefore);
    count = static_cast<uint32_t>(items.size());
}

void EventList::advance(Synth& synth, uint32_t n) {
    // The sum is done unsigned, so it wraps rather than overflows.
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(now) + n);
    while (next != count) {
        const Event& e = items[next];
        if (e.time >= end) break;
        // An event earlier than now is passed over without dispatch. The last argument is the
        // event's offset into the slice: now 1000 and time 1010 give 10.
        if (e.time >= now) synth.handleEvent(e.status, e.data1, e.data2, e.time - now);
        // The cursor wraps at 65,536. count is at most 65,535, so next reaches count before it
        // could wrap.
        next = (next + 1) & 0xFFFFu;
    }
    now = end;
}

}  // namespace doziveda
