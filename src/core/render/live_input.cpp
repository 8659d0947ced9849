#include "render/live_input.h"

#include <cstring>

#include "engine/synth.h"

namespace doziveda {

namespace {

// The song's clock counts frames in 32 bits: later times are held at its end.
constexpr int64_t kLastTime = 0x7FFFFFFF;

// The render's order without the list position: time, channel, kind.
bool renderedBefore(const Event& a, const Event& b) {
    if (a.time != b.time) return static_cast<uint32_t>(a.time) < static_cast<uint32_t>(b.time);
    if ((a.status & 0x0F) != (b.status & 0x0F)) return (a.status & 0x0F) < (b.status & 0x0F);
    return (a.status >> 4) < (b.status >> 4);
}

}  // namespace

bool LiveInput::add(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    uint8_t kind = status & 0xF0;
    const uint8_t channel = status & 0x0F;
    if (kind == 0x90 && data2 == 0) kind = 0x80;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0) return false;
    if (kind == 0xB0 && data1 > 33) return false;
    if (count_ == kCapacity) {
        ++dropped_;
        return false;
    }
    int64_t time = frame;
    if (kind == 0x80 && time > 0) time -= 1;  // a note-off counts one frame before its time
    if (time < 0) time = 0;
    if (time > kLastTime) time = kLastTime;
    Event event{static_cast<int32_t>(time), static_cast<uint8_t>(kind | channel), static_cast<uint8_t>(data1 & 0x7F),
                kind == 0x80 ? uint8_t{0} : static_cast<uint8_t>(data2 & 0x7F), nextSeq_++};
    // Input mostly arrives in order: find the place from the end.
    uint32_t at = count_;
    while (at > 0 && eventBefore(event, pending_[at - 1])) --at;
    std::memmove(pending_ + at + 1, pending_ + at, (count_ - at) * sizeof(Event));
    pending_[at] = event;
    ++count_;
    return true;
}

void LiveInput::shift(int64_t frames) {
    for (uint32_t i = 0; i < count_; ++i) {
        int64_t time = pending_[i].time + frames;
        if (time < 0) time = 0;
        if (time > kLastTime) time = kLastTime;
        pending_[i].time = static_cast<int32_t>(time);
    }
}

void LiveInput::advance(Synth& synth, EventList& events, uint32_t n, bool songEvents, LiveInput* input) {
    const int32_t now = events.now;
    const int32_t end = static_cast<int32_t>(static_cast<uint32_t>(now) + n);
    uint32_t taken = 0;
    const uint32_t pending = input != nullptr ? input->count_ : 0;
    for (;;) {
        // The song's next event due, as EventList::advance finds it (an event before
        // the clock, left behind by a jump, is passed over).
        const Event* song = nullptr;
        while (events.next != events.count) {
            const Event& e = events.items[events.next];
            if (e.time >= end) break;
            if (e.time >= now && songEvents) {
                song = &e;
                break;
            }
            events.next = (events.next + 1) & 0xFFFFu;
        }
        Event live{};
        const bool liveDue = taken < pending && input->pending_[taken].time < end;
        if (liveDue) {
            live = input->pending_[taken];
            if (live.time < now) live.time = now;  // it came late: it acts now
        }
        if (song == nullptr && !liveDue) break;
        if (liveDue && (song == nullptr || renderedBefore(live, *song))) {
            synth.handleEvent(live.status, live.data1, live.data2, live.time - now);
            if (input->listener_.call != nullptr) input->listener_.call(input->listener_.context, live);
            ++taken;
        } else {
            synth.handleEvent(song->status, song->data1, song->data2, song->time - now);
            events.next = (events.next + 1) & 0xFFFFu;
        }
    }
    if (taken > 0) {
        std::memmove(input->pending_, input->pending_ + taken, (input->count_ - taken) * sizeof(Event));
        input->count_ -= taken;
    }
    events.now = end;
}
}  // namespace doziveda
