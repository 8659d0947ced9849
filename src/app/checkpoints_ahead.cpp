/*
 * Renders a song ahead of time on a background thread of idle priority and keeps snapshots of its
 * state at frames that are multiples of a spacing, so that a reader can ask for the latest
 * checkpoint at or before a frame. The thread loads the song, captures a start snapshot at time 0
 * and renders slice by slice under the current mute mask. follow() switches the mask: it discards
 * every checkpoint and interrupts the render, which then restarts from the start snapshot. Once
 * the song has ended, done_ is set and the thread sleeps until follow() or destruction. A loader
 * that throws or returns nothing sets failed_ and done_, and masks are ignored from then on.
 */
#include "app/checkpoints_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "codec/song_end.h"
#include "engine/synth.h"
#include "loading/loaded_song.h"
#include "render/snapshot.h"
#include "song/event_list.h"

namespace doziveda {

namespace {

// The song clock is a 32-bit frame count: the renders stop below 2^31.
constexpr uint64_t kLastFrame = (uint64_t{1} << 31) - kSliceFrames;

// Below half a 16-bit step: the frame is silence once converted (at volume 1).
constexpr float kSilentBelow = 1.5258789e-05f;  // 2^-16

// The calling thread runs only when no other wants the processor.
void lowerPriority() {
    // SCHED_IDLE accepts only priority 0; the nice value 19 is set on this thread's own id, not on
    // the whole process.
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    pthread_setname_np(pthread_self(), CheckpointsAhead::kThreadName);
}

// Counts only this thread's processor time, so the reported cost leaves out its waits.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Silent only when every sample of both channels lies strictly inside ±kSilentBelow; a NaN fails
// the comparisons and counts as sound.
bool silent(const float* left, const float* right) {
    for (uint32_t i = 0; i < kSliceFrames; ++i) {
        if (!(left[i] < kSilentBelow && left[i] > -kSilentBelow && right[i] < kSilentBelow &&
              right[i] > -kSilentBelow)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The spacing is rounded down to whole slices and is at least one slice: with 256-frame slices,
// 1000 becomes 768 and 100 becomes 256.
CheckpointsAhead::CheckpointsAhead(SongLoader loader, uint32_t muteMask, uint32_t spacingFrames,
                                   size_t memoryLimitBytes)
    : firstSpacing_(std::max(spacingFrames - spacingFrames % kSliceFrames, kSliceFrames)),
      limit_(memoryLimitBytes),
      spacing_(firstSpacing_),
      mask_(muteMask) {
    // Started last, so the thread sees every field already set.
    thread_ = std::thread([this, loader = std::move(loader)] { run(loader); });
}

// quit_ is set under the mutex so that the waiting predicate sees it; interrupt_ also stops a
// render in progress.
CheckpointsAhead::~CheckpointsAhead() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
        interrupt_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
    thread_.join();
}

void CheckpointsAhead::follow(uint32_t muteMask) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The same mask, or a song that never loaded, changes nothing.
        if (muteMask == mask_ || failed_) return;
        mask_ = muteMask;
        checkpoints_.clear();
        memoryBytes_ = 0;
        spacing_ = firstSpacing_;
        reached_ = 0;
        done_ = false;
        interrupt_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

std::shared_ptr<const Snapshot> CheckpointsAhead::latest(uint32_t frame, uint32_t muteMask) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (muteMask != mask_) return nullptr;
    // upper_bound finds the first checkpoint after frame, so the one before it is the latest at or
    // before: with checkpoints at 0, 4096 and 8192, frame 5000 gives 4096.
    auto after = std::upper_bound(
        checkpoints_.begin(), checkpoints_.end(), frame,
        [](uint32_t f, const std::shared_ptr<const Snapshot>& s) { return f < static_cast<uint32_t>(s->frame()); });
    // nullptr also right after follow() has emptied the list.
    return after == checkpoints_.begin() ? nullptr : *(after - 1);
}

CheckpointsAhead::Progress CheckpointsAhead::progress() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Progress p;
    p.reached = reached_;
    p.done = done_;
    p.checkpoints = checkpoints_.size();
    p.memoryBytes = memoryBytes_;
    p.spacingFrames = spacing_;
    p.cpuSeconds = cpuSeconds_;
    return p;
}

void CheckpointsAhead::waitDone() const {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return done_ || quit_; });
}

void CheckpointsAhead::run(const SongLoader& loader) {
    lowerPriority();
    std::unique_ptr<LoadedSong> song;
    try {
        song = loader();
    } catch (const std::exception&) {
        song.reset();
    }
    if (!song) {
        std::lock_guard<std::mutex> guard(mutex_);
        failed_ = true;
        done_ = true;
        changed_.notify_all();
        return;
    }
    Synth& synth = *song->player.synth();
    EventList& events = *song->player.eventList();
    Snapshot start;  // time 0, nothing rendered: the same under every mask
    start.capture(synth, events);
    const uint64_t eventFrames = SongEnd(events).eventFrames();
    float left[kSliceFrames];
    float right[kSliceFrames];

    std::unique_lock<std::mutex> guard(mutex_);
    while (!quit_) {
        const uint32_t mask = mask_;
        uint32_t spacing = spacing_;
        // Cleared while still locked, so a follow() from here on interrupts this pass.
        interrupt_.store(false, std::memory_order_relaxed);
        guard.unlock();
        const double began = threadCpuSeconds();
        start.restore(synth, events);
        synth.muteMask = mask;
        uint64_t silentFrames = 0;
        while (!interrupt_.load(std::memory_order_relaxed)) {
            const auto now = static_cast<uint32_t>(events.now);
            // Checkpoints fall on the current grid; spacing is read again after add(), which may
            // have doubled it.
            if (now % spacing == 0) {
                auto checkpoint = std::make_shared<Snapshot>();
                checkpoint->capture(synth, events);
                std::lock_guard<std::mutex> listGuard(mutex_);
                // The mask changed after the capture: this pass is stale and is abandoned.
                if (mask_ != mask) break;
                add(std::move(checkpoint));
                spacing = spacing_;
                reached_ = now;
            }
            events.advance(synth, kSliceFrames);
            synth.render(left, right, kSliceFrames);
            // Counts consecutive silent frames; any sound starts the count again.
            silentFrames = silent(left, right) ? silentFrames + kSliceFrames : 0;
            const uint64_t at = static_cast<uint32_t>(events.now);
            // Ended once the events are over and the output has stayed silent long enough, or once
            // the tail reaches its limit, or near the end of the 32-bit clock.
            const bool ended = (at >= eventFrames && silentFrames >= SongEnd::kSilenceFrames) ||
                    at >= eventFrames + SongEnd::kMaxTailFrames || at >= kLastFrame;
            if (ended) {
                std::lock_guard<std::mutex> listGuard(mutex_);
                if (mask_ == mask) reached_ = static_cast<uint32_t>(at);
                break;
            }
        }
        guard.lock();
        // An interrupted pass restarts with the new mask and does not report done.
        if (interrupt_.load(std::memory_order_relaxed)) continue;
        cpuSeconds_ = threadCpuSeconds() - began;
        done_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return quit_ || interrupt_.load(std::memory_order_relaxed); });
    }
}

void CheckpointsAhead::add(std::shared_ptr<const Snapshot> checkpoint) {
    const int32_t frame = checkpoint->frame();
    // Over the limit: keep every second checkpoint at twice the spacing, until the new
    // one fits or only the first is left. Past 2^30 frames only the first stays.
    while (checkpoints_.size() > 1 && memoryBytes_ + checkpoint->bytes() > limit_) {
        // Example: spacing 4096 with checkpoints at 0, 4096, 8192 and 12288 becomes 8192, keeping
        // 0 and 8192; the loop repeats if the new one still does not fit.
        const bool onlyFirst = spacing_ > (1u << 30);
        if (!onlyFirst) spacing_ *= 2;
        std::vector<std::shared_ptr<const Snapshot>> kept;
        memoryBytes_ = 0;
        for (size_t i = 0; i < checkpoints_.size(); ++i) {
            if (i == 0 || (!onlyFirst && static_cast<uint32_t>(checkpoints_[i]->frame()) % spacing_ == 0)) {
                memoryBytes_ += checkpoints_[i]->bytes();
                kept.push_back(std::move(checkpoints_[i]));
            }
        }
        checkpoints_ = std::move(kept);
    }
    // A checkpoint off the coarser grid is dropped, except the very first one.
    if (!checkpoints_.empty() && static_cast<uint32_t>(frame) % spacing_ != 0) return;
    // Still too large after thinning: dropped, unless it would be the only checkpoint.
    if (!checkpoints_.empty() && memoryBytes_ + checkpoint->bytes() > limit_) return;
    memoryBytes_ += checkpoint->bytes();
    checkpoints_.push_back(std::move(checkpoint));
}

}  // namespace doziveda
