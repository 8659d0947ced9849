/*
 * Turns channel messages into engine events through a Sink, keeping per-channel held and sustained
 * note sets and General MIDI volume, expression and pedal state. Drops are recorded once per kind
 * in reported_, and each first drop sets a bit in the atomic newDrops_ that another thread
 * collects.
 */
#include "render/gm_input.h"

namespace doziveda {

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kController = 0xB0;
constexpr uint8_t kLevelController = 13;
constexpr uint8_t kLastEngineController = 33;

}  // namespace

const char* GmInput::dropText(Drop drop) {
    switch (drop) {
        case Drop::modulationWheel: return "modulation wheel dropped: the engine's controller 1 is its mono switch";
        case Drop::pan: return "pan dropped: the engine has no pan controller";
        case Drop::controller: return "controllers without an engine counterpart dropped";
        case Drop::programChange: return "program change dropped: a channel's instrument is the song's";
        case Drop::pitchBend: return "pitch bend dropped: the engine has none";
        case Drop::aftertouch: return "aftertouch dropped: the engine has none";
    }
    // Reached only for a value that matches no Drop enumerator.
    return "message dropped";
}

void GmInput::drop(Drop kind) {
    const uint32_t bit = static_cast<uint32_t>(kind);
    // reported_ is never cleared, so each kind reaches newDrops_ at most once for this object's
    // life, even after newDrops() has taken it.
    if ((reported_ & bit) != 0) return;
    reported_ |= bit;
    newDrops_.fetch_or(bit, std::memory_order_acq_rel);
}

void GmInput::translate(uint8_t status, uint8_t data1, uint8_t data2, Sink sink) {
    if (status < 0x80 || status >= 0xF0) return;  // running status is the caller's; system messages
    // A fixed channel overrides the message's own channel. For example, channel_ 3 sends a message
    // on MIDI channel 9 to channel 3.
    const uint8_t ch = channel_ >= 0 ? static_cast<uint8_t>(channel_ & 0x0F) : static_cast<uint8_t>(status & 0x0F);
    data1 &= 0x7F;
    data2 &= 0x7F;
    switch (status & 0xF0) {
        case kNoteOff: noteOff(ch, data1, sink); break;
        case kNoteOn:
            // A note-on with velocity 0 counts as a note-off, so it obeys the pedal like any
            // release.
            if (data2 == 0) {
                noteOff(ch, data1, sink);
            } else {
                noteOn(ch, data1, data2, sink);
            }
            break;
        case kController: controller(ch, data1, data2, sink); break;
        case 0xC0: drop(Drop::programChange); break;
        case 0xE0: drop(Drop::pitchBend); break;
        // The remaining upper nibbles are 0xA0 and 0xD0, because every other status from 0x80 to
        // 0xEF is handled above.
        default: drop(Drop::aftertouch); break;  // 0xA0 key, 0xD0 channel pressure
    }
}

void GmInput::noteOn(uint8_t ch, uint8_t note, uint8_t velocity, Sink sink) {
    ChannelState& c = channels_[ch];
    if (c.sustained.has(note)) {
        // A sustained note struck again ends first, so that its voice restarts.
        sink(static_cast<uint8_t>(kNoteOff | ch), note, 0);
        c.sustained.clear(note);
    }
    c.held.set(note);
    sink(static_cast<uint8_t>(kNoteOn | ch), note, velocity);
}

void GmInput::noteOff(uint8_t ch, uint8_t note, Sink sink) {
    ChannelState& c = channels_[ch];
    c.held.clear(note);
    // With the pedal down, the release only moves the note to the sustained set, and nothing
    // reaches the sink until the pedal rises or a reset comes.
    if (c.pedal) {
        c.sustained.set(note);
        return;
    }
    c.sustained.clear(note);
    sink(static_cast<uint8_t>(kNoteOff | ch), note, 0);
}

void GmInput::endNotes(uint8_t ch, bool heldToo, Sink sink) {
    ChannelState& c = channels_[ch];
    for (uint8_t note = 0; note < 128; ++note) {
        // With heldToo false, only sustained notes end. Keys still held keep sounding after the
        // pedal rises.
        const bool sounding = c.sustained.has(note) || (heldToo && c.held.has(note));
        if (!sounding) continue;
        sink(static_cast<uint8_t>(kNoteOff | ch), note, 0);
        c.sustained.clear(note);
        c.held.clear(note);
    }
}

void GmInput::controller(uint8_t ch, uint8_t number, uint8_t value, Sink sink) {
    ChannelState& c = channels_[ch];
    // These are checked before the engine-mode branch, so both modes end every held and sustained
    // note on the channel.
    if (number == 120 || number == 123) {  // all sound off, all notes off: in either mode
        endNotes(ch, true, sink);
        return;
    }
    if (engineControllers_) {
        if (number <= kLastEngineController) {
            sink(static_cast<uint8_t>(kController | ch), number, value);
        } else {
            drop(Drop::controller);
        }
        return;
    }
    switch (number) {
        case 7:
        case 11:
            (number == 7 ? c.volume : c.expression) = value;
            sink(static_cast<uint8_t>(kController | ch), kLevelController,
                 static_cast<uint8_t>(levelController(c.volume, c.expression)));
            break;
        case 64:
            // Values from 64 to 127 put the pedal down. Raising it ends only the notes it was
            // sustaining.
            c.pedal = value >= 64;
            if (!c.pedal) endNotes(ch, false, sink);
            break;
        case 121:
            c.pedal = false;
            endNotes(ch, false, sink);
            // The level is sent only if expression actually changes. Volume is left as it was.
            if (c.expression != 127) {
                c.expression = 127;
                sink(static_cast<uint8_t>(kController | ch), kLevelController,
                     static_cast<uint8_t>(levelController(c.volume, c.expression)));
            }
            break;
        case 1: drop(Drop::modulationWheel); break;
        case 10: drop(Drop::pan); break;
        default: drop(Drop::controller); break;
    }
}

void GmInput::allNotesOff(Sink sink) {
    // The pedal flags stay as they are. Only the note sets are emptied on all sixteen channels.
    for (uint8_t ch = 0; ch < 16; ++ch) endNotes(ch, true, sink);
}

}  // namespace doziveda
