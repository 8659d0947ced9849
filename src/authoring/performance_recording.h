// PerformanceRecording: what was played live, kept as a Standard MIDI File that a
// song text imports (`[[midi]]`) and then renders as it was heard.
//
// It takes the input events as the live input dispatched them (LiveInput's listener:
// song frames, a note-off already at f - 1, a late event at its slice start) and the
// song's tick grid (samples per tick). Every event acts at the start of its 256-frame
// slice, so what must survive the file is the slice of each event and the order of a
// slice's events, not their frames. Each event therefore takes the earliest song tick
// whose frame (a note-off's frame - 1, as a song's note-offs sound) lies in its slice
// and after the previous event of the slice in the render's order (time, channel,
// kind): a drum pad's note-on and note-off in one slice keep their order, and the
// ticks gather on a few positions per slice, which keeps the distinct tick gaps few.
// Where the grid is too coarse to keep a slice's order within the slice, the
// recording says it is not exact.
//
// The file has one tempo and division chosen so that one MIDI tick is one song tick
// (`timing = "tempo"` rounds the file's times to the nearest song tick; `"ticks"`
// reads them one for one): MIDI channel n is the engine's channel n, and controllers
// carry the engine's numbers. Tick 0 is the song's time 0.
//
// A jump (a seek, a loop's return) ends the notes held at it, at the last slice heard
// before it; events after it keep the song times where they were heard, so a second
// pass over the same bars lands on the first (an overdub: not what one pass heard). A
// reload swaps the instruments under the part: a recording that spans one renders
// with the last version's sound throughout. Both make the recording inexact.
//
// Plain data; fed from one thread (not the real-time one: it allocates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/event_list.h"

namespace doziveda {

class PerformanceRecording {
public:
    // samplesPerTick: the song's tick grid (the song image's samples per tick); a
    // value that is not finite and positive takes 960 ticks per second.
    explicit PerformanceRecording(double samplesPerTick);

    // One input event, as dispatched (time in song frames).
    void add(const Event& event);
    // The song jumped (a seek, a loop's return): the held notes end here.
    void jumped();
    // The song's instruments were reloaded under the part.
    void reloaded() { reloads_ += 1; }

    struct Written {
        std::vector<uint8_t> bytes;  // the MIDI file
        uint32_t events = 0;
        uint32_t ticksPerQuarter = 0;
        uint32_t microsecondsPerQuarter = 0;
        bool exact = true;  // imports to the samples heard (see why when false)
        std::string why;    // what makes it inexact
    };
    Written write() const;

    // The placed song tick of each event kept, in the order added (tests).
    struct Placed {
        uint32_t tick;
        Event event;
    };
    std::vector<Placed> place(bool* exact = nullptr) const;

    double samplesPerTick() const { return samplesPerTick_; }
    size_t size() const { return events_.size(); }

private:
    struct Item {
        Event event;
        uint32_t pass;  // events after a jump start a new pass
    };

    double samplesPerTick_;
    std::vector<Item> events_;
    uint32_t pass_ = 0;
    uint32_t reloads_ = 0;
    bool heldAtJump_ = false;
    // Notes sounding now, per channel (bit n % 64 of word n / 64), to end at a jump.
    uint64_t held_[16][2] = {};
};

}  // namespace doziveda
