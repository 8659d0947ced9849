// Snapshot: the complete playing state of a loaded song at one moment: the whole
// synthesiser (every object, voice, delay line and its pseudo-random generator) and
// the event cursor. Restored into the same Synth and EventList it came from, playback
// goes on exactly as it would have from that moment.
//
// The synthesiser is plain data, so a snapshot is its bytes. Most of them are zero
// (silent delay lines, unused voices), so they are kept as runs: a word count of
// zeros, then a word count of literal words and those words. Capturing allocates and
// belongs on a thread that may wait; restoring writes straight into the synthesiser
// and allocates nothing.
//
// Pointers inside the synthesiser (voice lists, sample data owned by the Player) are
// saved as they are. Restored into the synthesiser it was taken from, they are valid
// as they stand; restored into another synthesiser of the same song (loaded from the
// same image and collection file), they are moved to that one's own objects and
// samples (render/synth_relocation.h). The synthesiser a snapshot was taken from must
// still exist when it is restored into another: one built later at its address
// would be taken for it.
//
// A snapshot also travels as bytes (toBytes, fromBytes) to another copy of the
// program holding the same song, such as a second WebAssembly instance in a page's
// worker. Read from bytes, it always has its pointers moved on restore: another
// instance may hold its synthesiser at the very address the source had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace doziveda {

struct Synth;
struct EventList;

class Snapshot {
public:
    // Saves the state; reuses this snapshot's memory where it is large enough.
    void capture(const Synth& synth, const EventList& events);

    // Puts the saved state back, into the Synth and EventList it was captured from or
    // those of another copy of the same song. The synthesiser's mute mask (the
    // listener's) and render path are left as they are. Allocation-free.
    void restore(Synth& synth, EventList& events) const;

    // The state as bytes: a header (the synthesiser's size in words, the event
    // cursor, the frame, the source's address, the run words' count), then the
    // run words; all 32-bit little-endian but the address (64-bit).
    void toBytes(std::vector<uint8_t>& bytes) const;
    // Takes bytes toBytes made, for a synthesiser of this build; false (and this
    // snapshot left as it was) when their size or runs do not describe one.
    // Reuses this snapshot's memory where it is large enough.
    bool fromBytes(const uint8_t* bytes, size_t size);

    bool empty() const { return words_.empty(); }
    // The index of the next event to examine, as restore sets it.
    uint32_t eventCursor() const { return next_; }
    // Song time of the state: the frame of the next slice to render.
    int32_t frame() const { return now_; }
    // Memory held, in bytes.
    size_t bytes() const { return words_.capacity() * sizeof(uint32_t); }

private:
    std::vector<uint32_t> words_;  // runs: zero count, literal count, literals
    uint32_t next_ = 0;            // the event cursor
    int32_t now_ = 0;
    const Synth* source_ = nullptr;  // the synthesiser captured, for its addresses
    bool foreign_ = false;           // read from bytes: always moves the pointers
};

}  // namespace doziveda
