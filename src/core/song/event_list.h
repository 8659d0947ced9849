// EventList: the song's note and controller events in sample frames, sorted, and
// the play cursor that hands each slice's events to the synthesiser before the slice
// is rendered.
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

struct Synth;
struct StreamTable;

struct Event {
    int32_t time;  // sample frame at 44100 Hz from the start of playback
    uint8_t status;  // high nibble kind (8 off, 9 on, B controller), low nibble channel
    uint8_t data1;   // note or controller number
    uint8_t data2;   // velocity, 0, or controller value
    uint32_t seq;    // position in the list it was decoded from
};

// The order of dispatch: time (unsigned), channel, kind (off, on, controller), then
// list position, then data1 so that the order is total.
bool eventBefore(const Event& a, const Event& b);

struct EventList {
    // The cursor counts modulo 65,536, so a song holds at most 65,535 events.
    static constexpr uint32_t kMaxEvents = 65535;
    static constexpr uint32_t kMaxDeltaEntries = 4096;

    std::vector<Event> items;
    uint32_t count = 0;
    uint32_t next = 0;  // index of the next event to examine
    int32_t now = 0;    // time of the start of the next slice

    // Decodes the timeline from streams 59 to 66 and sorts it; throws SongError
    // for a song beyond the format's limits.
    void decode(StreamTable& streams);

    // Dispatches every event due in the next n frames, then moves now past them.
    void advance(Synth& synth, uint32_t n);

    // Samples per tick as read from the song (for reports).
    double samplesPerTick = 0.0;
};

}  // namespace doziveda
