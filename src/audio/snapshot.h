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
// samples (audio/synth_relocation.h). The synthesiser a snapshot was taken from must
// still exist when it is restored into another: one built later at its address
// would be taken for it.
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

    // The state as words for a copy of the same song loaded the same way elsewhere
    // (the web player's worker hands one to its audio thread): the event cursor, the
    // song time, then the runs. The pointers in it hold only where the copy's memory
    // is laid out as this one's, which the caller checks.
    std::vector<uint32_t> serialize() const;
    // Takes serialized words; false (and the snapshot left as it was) when they are
    // not whole runs that cover exactly one synthesiser. Such a snapshot restores its
    // pointers as they stand, unmoved: it is for a synthesiser at the same address
    // with its samples at the same addresses as the one it came from.
    bool deserialize(const uint32_t* words, size_t count);

    bool empty() const { return words_.empty(); }
    // Song time of the state: the frame of the next slice to render.
    int32_t frame() const { return now_; }
    // Memory held, in bytes.
    size_t bytes() const { return words_.capacity() * sizeof(uint32_t); }

private:
    std::vector<uint32_t> words_;  // runs: zero count, literal count, literals
    uint32_t next_ = 0;            // the event cursor
    int32_t now_ = 0;
    const Synth* source_ = nullptr;  // the synthesiser captured, for its addresses
};

}  // namespace doziveda
