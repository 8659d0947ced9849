#include "render/seeker.h"

#include <algorithm>

#include "engine/synth.h"
#include "render/live_input.h"
#include "song/event_list.h"

namespace doziveda {

Seeker::Seeker(Synth& synth, EventList& events, uint32_t intervalFrames, size_t memoryLimitBytes)
    : synth_(synth), events_(events), limit_(memoryLimitBytes) {
    interval_ = intervalFrames - intervalFrames % kSliceFrames;
    if (interval_ == 0) interval_ = kSliceFrames;
    takeCheckpoint();
}

uint32_t Seeker::position() const {
    return static_cast<uint32_t>(events_.now);
}

size_t Seeker::memoryBytes() const {
    size_t total = 0;
    for (const Snapshot& s : checkpoints_) total += s.bytes();
    return total;
}

uint32_t Seeker::seek(uint32_t frame, const Progress& progress) {
    const uint32_t target = frame - frame % kSliceFrames;
    // The last checkpoint at or before the target; rendering on from the current
    // position is cheaper when it lies between the two.
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), target,
                                  [](uint32_t f, const Snapshot& s) { return f < static_cast<uint32_t>(s.frame()); });
    const Snapshot* base = after == checkpoints_.begin() ? nullptr : &*(after - 1);
    // Held here until the restore is done: the source may drop it meanwhile.
    const std::shared_ptr<const Snapshot> made = source_ ? source_(target) : nullptr;
    if (made && made->frame() >= 0 && static_cast<uint32_t>(made->frame()) <= target &&
        (base == nullptr || made->frame() > base->frame())) {
        base = made.get();
    }
    const uint32_t here = position();
    const bool renderOn = positionKnown_ && here % kSliceFrames == 0 && here <= target &&
                          (base == nullptr || here >= static_cast<uint32_t>(base->frame()));
    if (!renderOn && base != nullptr) base->restore(synth_, events_);
    positionKnown_ = true;
    if (position() > target) return position();  // before the first checkpoint: stay
    advanceSilently(target - position(), progress);
    return position();
}

void Seeker::forgetCheckpoints() {
    checkpoints_.erase(checkpoints_.begin() + (checkpoints_.empty() ? 0 : 1), checkpoints_.end());
    positionKnown_ = false;
}

void Seeker::setSongEvents(bool on) {
    if (on == songEvents_) return;
    songEvents_ = on;
    forgetCheckpoints();
}

void Seeker::advanceSilently(uint64_t frames, const Progress& progress) {
    float left[kSliceFrames];
    float right[kSliceFrames];
    const uint64_t slices = frames / kSliceFrames;
    for (uint64_t k = 0; k < slices; ++k) {
        if (progress && (k % 64) == 0 && !progress(k * kSliceFrames, slices * kSliceFrames)) return;
        if (songEvents_) {
            events_.advance(synth_, kSliceFrames);
        } else {
            LiveInput::advance(synth_, events_, kSliceFrames, false, nullptr);
        }
        synth_.render(left, right, kSliceFrames);
        if (!source_ && position() % interval_ == 0) takeCheckpoint();
    }
    if (progress) progress(slices * kSliceFrames, slices * kSliceFrames);
}

void Seeker::takeCheckpoint() {
    const int32_t now = events_.now;
    auto at = std::lower_bound(checkpoints_.begin(), checkpoints_.end(), now,
                               [](const Snapshot& s, int32_t f) { return s.frame() < f; });
    if (at != checkpoints_.end() && at->frame() == now) return;
    Snapshot snapshot;
    snapshot.capture(synth_, events_);
    // Over the limit: keep every second checkpoint at twice the interval, until the
    // new one fits or only the first is left.
    while (checkpoints_.size() > 1 && memoryBytes() + snapshot.bytes() > limit_) thinOut();
    if (static_cast<uint32_t>(now) % interval_ != 0 && !checkpoints_.empty()) return;
    if (memoryBytes() + snapshot.bytes() > limit_ && !checkpoints_.empty()) return;
    at = std::lower_bound(checkpoints_.begin(), checkpoints_.end(), now,
                          [](const Snapshot& s, int32_t f) { return s.frame() < f; });
    checkpoints_.insert(at, std::move(snapshot));
}

void Seeker::thinOut() {
    // The first checkpoint always stays; the others stay where they fall on the
    // doubled interval. Past 2^30 frames (over 6 hours) only the first is left.
    const bool onlyFirst = interval_ > (1u << 30);
    if (!onlyFirst) interval_ *= 2;
    std::vector<Snapshot> kept;
    kept.reserve(checkpoints_.size());
    for (size_t i = 0; i < checkpoints_.size(); ++i) {
        const bool keep = i == 0 || (!onlyFirst && static_cast<uint32_t>(checkpoints_[i].frame()) % interval_ == 0);
        if (keep) kept.push_back(std::move(checkpoints_[i]));
    }
    checkpoints_ = std::move(kept);
}

}  // namespace doziveda
