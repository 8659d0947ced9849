// CheckpointsAhead: checkpoints of a song made before anyone jumps, so that a jump
// while composing restores one and renders at most one spacing silently.
//
// A thread of the lowest priority (SCHED_IDLE, nice 19: it runs only when nothing
// else wants the processor) loads a copy of the song of its own, renders it silently
// from time 0 with the song's events and the listener's mute mask, and takes a
// Snapshot at every multiple of the spacing, until the song's end (its last event,
// then a second of silence, at most 30 s of tail). The snapshots go into a list under
// a mutex; a seek (off the real-time thread) asks for the latest one at or before its
// target and restores it into its own synthesiser (Snapshot moves the pointers).
// Nothing here is touched by the real-time thread.
//
// Memory is bounded as the Seeker bounds its own: when a new checkpoint would pass
// the limit, every second one is dropped and the spacing doubles. A new mute mask
// starts the renders again from time 0 (a muted channel leaves the buses and their
// effects in another state); the checkpoints made with the old mask go at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/render_block.h"

namespace doziveda {

struct LoadedSong;
class Snapshot;

class CheckpointsAhead {
public:
    // 2.5 s on the slice grid (430 slices, 2.496 s).
    static constexpr uint32_t kDefaultSpacingFrames = 430 * kSliceFrames;
    static constexpr size_t kDefaultMemoryLimitBytes = size_t{512} << 20;
    // The name the thread carries (in /proc, top, a debugger).
    static constexpr const char* kThreadName = "checkpoints";

    // The copy of the song to render, loaded on the thread (it may take a while and
    // throw; a song that does not load makes no checkpoints).
    using SongLoader = std::function<std::unique_ptr<LoadedSong>()>;

    struct Progress {
        uint32_t reached = 0;  // the song frame the renders have reached
        bool done = false;     // the song's end reached (or its copy failed to load)
        size_t checkpoints = 0;
        size_t memoryBytes = 0;
        uint32_t spacingFrames = 0;  // doubled by every thinning
        double cpuSeconds = 0.0;     // the thread's processor time for them, once done
    };

    // Starts the thread.
    CheckpointsAhead(SongLoader loader, uint32_t muteMask, uint32_t spacingFrames = kDefaultSpacingFrames,
                     size_t memoryLimitBytes = kDefaultMemoryLimitBytes);
    // Stops the thread (within a slice) and waits for it.
    ~CheckpointsAhead();

    // Renders again from time 0 under muteMask, unless that is the mask already.
    void follow(uint32_t muteMask);

    // The latest checkpoint at or before frame, made under muteMask; null when there is
    // none (or the renders follow another mask).
    std::shared_ptr<const Snapshot> latest(uint32_t frame, uint32_t muteMask) const;

    Progress progress() const;
    // Returns when the renders have reached the song's end (tests, measurements).
    void waitDone() const;

    CheckpointsAhead(const CheckpointsAhead&) = delete;
    CheckpointsAhead& operator=(const CheckpointsAhead&) = delete;

private:
    void run(const SongLoader& loader);
    // Under mutex_: adds a checkpoint, thinning the list until it fits.
    void add(std::shared_ptr<const Snapshot> checkpoint);

    const uint32_t firstSpacing_;
    const size_t limit_;

    mutable std::mutex mutex_;  // guards what follows
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<const Snapshot>> checkpoints_;  // sorted by frame
    size_t memoryBytes_ = 0;
    uint32_t spacing_;
    uint32_t mask_;
    uint32_t reached_ = 0;
    double cpuSeconds_ = 0.0;
    bool done_ = false;
    bool failed_ = false;  // the copy of the song did not load
    bool quit_ = false;
    // Raised by follow() and the destructor: the renders stop at the next slice.
    std::atomic<bool> interrupt_{false};
    std::thread thread_;
};

}  // namespace doziveda
