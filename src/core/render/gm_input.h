// GmInput: what a keyboard sends, turned into the engine's events. A keyboard speaks
// General MIDI; the engine knows note-ons, note-offs and its own controllers 0 to 33
// (channel level, filters, oscillator parameters, buses). By default the messages are
// read with their General MIDI meanings where the engine has a counterpart, as a
// `gm = true` MIDI import reads them:
//   7 volume, 11 expression   the level controller (13) at volume x expression / 127
//   64 sustain pedal           from 64 up, note-offs wait until it drops below 64;
//                              a held note struck again ends first
//   120, 123 all sound / notes off   a note-off for every note sounding on the channel
//   121 reset all controllers  expression back to 127 and the pedal up
// and everything else is dropped: the modulation wheel (the engine's controller 1 is
// its mono switch), pan, the other controllers, program changes, pitch bend and
// aftertouch. Each kind of drop is reported once (newDrops). In engine mode,
// controllers 0 to 33 pass unchanged with the engine's meanings and the others are
// dropped; the pedal then does nothing.
//
// MIDI channel n plays the engine's channel n (as sequencers count: MIDI channel 1 is
// channel 0), or every message goes to one channel. System messages (clock, active
// sensing, SysEx) are passed over without a report.
//
// Standard library only and allocation-free, so a real-time callback (the live host's
// JACK process, the page's audio worklet) runs it. One thread translates; newDrops
// may be read from another.
#pragma once

#include <atomic>
#include <cstdint>

namespace doziveda {

class GmInput {
public:
    // Where the engine events go: a MIDI channel message with the engine's meanings.
    struct Sink {
        void (*call)(void* context, uint8_t status, uint8_t data1, uint8_t data2) = nullptr;
        void* context = nullptr;
        void operator()(uint8_t status, uint8_t data1, uint8_t data2) const { call(context, status, data1, data2); }
    };

    enum class Drop : uint32_t {
        modulationWheel = 1u << 0,
        pan = 1u << 1,
        controller = 1u << 2,  // any other controller (in engine mode: above 33)
        programChange = 1u << 3,
        pitchBend = 1u << 4,
        aftertouch = 1u << 5,
    };
    // What a drop means, for the status line ("pitch bend dropped: the engine has none").
    static const char* dropText(Drop drop);

    // engineControllers: controllers 0 to 33 with the engine's meanings. channel:
    // 0 to 15 sends everything there; -1 keeps the MIDI channel.
    explicit GmInput(bool engineControllers = false, int channel = -1)
        : engineControllers_(engineControllers), channel_(channel) {}

    // One message (status byte and its data bytes; a one-data-byte message's data2 is
    // ignored).
    void translate(uint8_t status, uint8_t data1, uint8_t data2, Sink sink);

    // A note-off for every sounding note of every channel, the sustained ones
    // included (the panic key).
    void allNotesOff(Sink sink);

    // The kinds dropped for the first time since the last call (Drop bits).
    uint32_t newDrops() { return newDrops_.exchange(0, std::memory_order_acq_rel); }

    // The level controller value for a General MIDI volume and expression (0 to 127),
    // rounded to the nearest.
    static int levelController(int volume, int expression) { return (volume * expression + 63) / 127; }

    GmInput(const GmInput&) = delete;
    GmInput& operator=(const GmInput&) = delete;

private:
    // Notes as 128-bit sets, bit n % 64 of word n / 64.
    struct NoteSet {
        uint64_t words[2] = {};
        bool has(uint8_t n) const { return (words[n >> 6] >> (n & 63)) & 1u; }
        void set(uint8_t n) { words[n >> 6] |= uint64_t{1} << (n & 63); }
        void clear(uint8_t n) { words[n >> 6] &= ~(uint64_t{1} << (n & 63)); }
    };
    struct ChannelState {
        NoteSet held;       // struck, not yet released
        NoteSet sustained;  // released while the pedal was down: still sounding
        bool pedal = false;
        uint8_t volume = 100;  // the General MIDI defaults
        uint8_t expression = 127;
    };

    void noteOn(uint8_t ch, uint8_t note, uint8_t velocity, Sink sink);
    void noteOff(uint8_t ch, uint8_t note, Sink sink);
    void controller(uint8_t ch, uint8_t number, uint8_t value, Sink sink);
    // Ends the sustained notes (the pedal went up), or every sounding note.
    void endNotes(uint8_t ch, bool heldToo, Sink sink);
    void drop(Drop kind);

    bool engineControllers_;
    int channel_;
    ChannelState channels_[16];
    uint32_t reported_ = 0;  // kinds dropped so far
    std::atomic<uint32_t> newDrops_{0};
};

}  // namespace doziveda
