#include "authoring/performance_recording.h"

#include <algorithm>
#include <cmath>

#include "authoring/midi_file.h"
#include "authoring/midi_writer.h"

namespace doziveda {

namespace {

constexpr int64_t kSlice = 256;
constexpr double kSampleRate = 44100.0;
constexpr double kDefaultTicksPerSecond = 960.0;
constexpr uint32_t kMaxTicksPerQuarter = 32767;
constexpr uint32_t kMaxMicrosecondsPerQuarter = 16777215;

bool isNoteOff(const Event& e) { return (e.status & 0xF0) == 0x80; }

// The frame a tick acts at, as the song's event list computes it: the product in
// double, truncated, and a note-off one frame before (but never before 0).
int64_t actingFrame(uint32_t tick, bool noteOff, double samplesPerTick) {
    const int64_t frame = static_cast<int64_t>(static_cast<double>(tick) * samplesPerTick);
    return noteOff && frame != 0 ? frame - 1 : frame;
}

// The smallest tick whose acting frame is at least least.
uint32_t earliestTick(int64_t least, bool noteOff, double samplesPerTick) {
    const double guess = std::floor(static_cast<double>(least) / samplesPerTick) - 1.0;
    uint32_t tick = guess > 0.0 ? static_cast<uint32_t>(std::min(guess, 4294967295.0)) : 0u;
    while (tick > 0 && actingFrame(tick - 1, noteOff, samplesPerTick) >= least) --tick;
    while (actingFrame(tick, noteOff, samplesPerTick) < least && tick < UINT32_MAX) ++tick;
    return tick;
}

// The render's order at one time: channel, then kind (off, on, controller).
int orderKey(const Event& e) { return (e.status & 0x0F) * 16 + (e.status >> 4); }

}  // namespace

PerformanceRecording::PerformanceRecording(double samplesPerTick)
    : samplesPerTick_(std::isfinite(samplesPerTick) && samplesPerTick > 0.0 ? samplesPerTick
                                                                            : kSampleRate / kDefaultTicksPerSecond) {}

void PerformanceRecording::add(const Event& event) {
    const uint8_t ch = event.status & 0x0F;
    const uint8_t note = event.data1 & 0x7F;
    const uint8_t kind = event.status & 0xF0;
    if (kind == 0x90) held_[ch][note >> 6] |= uint64_t{1} << (note & 63);
    if (kind == 0x80) held_[ch][note >> 6] &= ~(uint64_t{1} << (note & 63));
    events_.push_back({event, pass_});
}

void PerformanceRecording::jumped() {
    // A jump before anything was played since the last one separates nothing.
    if (events_.empty() || events_.back().pass != pass_) return;
    // The held notes end in the last slice heard before the jump.
    const int32_t at = events_.back().event.time / kSlice * kSlice + (kSlice - 1);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        for (uint8_t note = 0; note < 128; ++note) {
            if (((held_[ch][note >> 6] >> (note & 63)) & 1u) == 0) continue;
            events_.push_back({Event{at, static_cast<uint8_t>(0x80 | ch), note, 0, 0}, pass_});
            heldAtJump_ = true;
        }
    }
    std::fill(&held_[0][0], &held_[0][0] + 32, uint64_t{0});
    ++pass_;
}

std::vector<PerformanceRecording::Placed> PerformanceRecording::place(bool* exact) const {
    std::vector<Placed> placed;
    placed.reserve(events_.size());
    bool inSlice = true;
    const Item* prev = nullptr;
    int64_t prevTime = 0;
    for (const Item& item : events_) {
        const Event& e = item.event;
        const int64_t slice = static_cast<int64_t>(e.time < 0 ? 0 : e.time) / kSlice * kSlice;
        int64_t least = slice;
        if (prev != nullptr && prev->pass == item.pass && prev->event.time / kSlice * kSlice == slice) {
            // After the previous event of the slice; at its very frame only when the
            // render's order there keeps the two as they were played.
            least = std::max(least, prevTime + (orderKey(e) < orderKey(prev->event) ? 1 : 0));
        }
        const uint32_t tick = earliestTick(least, isNoteOff(e), samplesPerTick_);
        const int64_t acts = actingFrame(tick, isNoteOff(e), samplesPerTick_);
        if (acts >= slice + kSlice) inSlice = false;
        placed.push_back({tick, e});
        prev = &item;
        prevTime = acts;
    }
    if (exact != nullptr) *exact = inSlice;
    return placed;
}

PerformanceRecording::Written PerformanceRecording::write() const {
    Written out;
    bool inSlice = true;
    const std::vector<Placed> placed = place(&inSlice);

    // A division and tempo that make one MIDI tick one song tick: the smallest error
    // of the tick rate, and of equally good ones the tempo nearest 120 beats a minute.
    const double ticksPerSecond = kSampleRate / samplesPerTick_;
    double bestError = 1e300;
    for (uint32_t division = 1; division <= kMaxTicksPerQuarter; ++division) {
        const double tempo = std::round(division * 1e6 / ticksPerSecond);
        if (tempo < 1.0 || tempo > kMaxMicrosecondsPerQuarter) continue;
        const double error = std::fabs(tempo * ticksPerSecond / (division * 1e6) - 1.0);
        const bool nearer = std::fabs(tempo - 500000.0) < std::fabs(double(out.microsecondsPerQuarter) - 500000.0);
        if (error < bestError - 1e-15 || (error <= bestError + 1e-15 && nearer)) {
            bestError = std::min(error, bestError);
            out.ticksPerQuarter = division;
            out.microsecondsPerQuarter = static_cast<uint32_t>(tempo);
        }
    }
    const TempoMap tempo = TempoMap::metrical(out.ticksPerQuarter, {{0, out.microsecondsPerQuarter}});
    bool ticksKept = true;
    MidiWriteTrack track;
    track.name = "live";
    for (const Placed& p : placed) {
        track.events.push_back({p.tick, p.event.status, p.event.data1, p.event.data2});
        if (tempo.songTickAt(p.tick, ticksPerSecond) != p.tick) ticksKept = false;
    }
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const MidiWriteEvent& a, const MidiWriteEvent& b) { return a.tick < b.tick; });
    out.events = static_cast<uint32_t>(track.events.size());
    out.bytes = writeMidiFile({track}, out.ticksPerQuarter, out.microsecondsPerQuarter);

    const auto because = [&out](const std::string& reason) {
        out.exact = false;
        out.why += (out.why.empty() ? "" : "; ") + reason;
    };
    if (!inSlice) because("the song's tick grid is too coarse to keep the order of some slice's events within it");
    if (!ticksKept) because("no MIDI tempo gives the song's ticks one for one over the whole recording");
    const bool jumpedOver = std::any_of(events_.begin(), events_.end(), [](const Item& i) { return i.pass > 0; });
    if (jumpedOver || heldAtJump_) because("it spans a seek or a loop's return");
    if (reloads_ > 0) because("it spans a reload of the song");
    return out;
}

}  // namespace doziveda
