// LiveInput: notes and controller moves that arrive while a song plays (a keyboard
// through the live host, a plugin host's events, the page's keys), timed in song
// frames, and dispatched together with the song's own events by the rule the song's
// events follow, so that a part played live sounds as the same part written into the
// song:
// - an event acts at the start of the 256-frame slice that holds its time;
// - a note-off that arrives at frame f counts at f - 1 (a song's note-offs sound one
//   frame before their tick), and a note-on of velocity 0 is a note-off;
// - a slice's events, the song's and the input's together, are dispatched in the
//   render's order: time, then channel, then note-off before note-on before
//   controller (then the order of arrival).
// An event timed before the next slice to render (it arrived late) acts at that
// slice's start. Pending events are kept sorted in a fixed array; one thread adds
// and dispatches (the one that renders), or the caller keeps them apart by a lock.
// Allocates nothing.
#pragma once

#include <cstdint>

#include "song/event_list.h"

namespace doziveda {

struct Synth;

class LiveInput {
public:
    static constexpr uint32_t kCapacity = 4096;  // events pending at once

    // Each input event as it is dispatched, with the time it was dispatched for (a
    // note-off's f - 1, a late event's slice start): what a recording of the
    // performance keeps. Called on the rendering thread.
    struct Listener {
        void (*call)(void* context, const Event& event) = nullptr;
        void* context = nullptr;
    };

    // A MIDI channel message at song frame frame: note-off (0x8n), note-on (0x9n) or
    // controller (0xBn, numbers 0 to 33: the engine's own). False when it is none of
    // these, or when kCapacity events are pending (it is dropped and counted).
    bool add(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);

    // Dispatches every event due in the next n frames, in the render's order: the
    // input's (when input is not null), and the song's unless songEvents is false
    // (then the song's events of those frames are passed over), then moves the song's
    // clock past them, as EventList::advance does. An input event and a song event
    // alike in time, channel and kind: the song's first.
    static void advance(Synth& synth, EventList& events, uint32_t n, bool songEvents, LiveInput* input);

    // Forgets the pending events (a jump: they belonged to where the song was).
    void clear() { count_ = 0; }
    // Moves the pending events by frames (the song's clock moved under them without
    // a break, as at a loop's return), held within the clock's range.
    void shift(int64_t frames);
    uint32_t pending() const { return count_; }
    uint64_t dropped() const { return dropped_; }

    void listen(Listener listener) { listener_ = listener; }

private:
    Event pending_[kCapacity];  // ascending in the render's order
    uint32_t count_ = 0;
    uint32_t nextSeq_ = 0;  // arrival order, the last key of the order
    uint64_t dropped_ = 0;
    Listener listener_;
};

}  // namespace doziveda
