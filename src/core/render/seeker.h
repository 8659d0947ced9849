// Seeker: jumps a loaded song to any frame on the slice grid (multiples of 256
// frames from the start of playback) by restoring the nearest checkpoint at or
// before it and rendering silently from there. What is rendered after a jump to
// frame F equals the song rendered from time 0, from frame F on.
//
// Checkpoints are taken as the silent renders pass each multiple of the interval,
// so the first jump to a late frame costs a render from the start and later jumps
// cost at most one interval. Their memory is bounded: when a new checkpoint would
// pass the limit, every second one is dropped and the interval doubles.
//
// Checkpoints may also come from elsewhere (a thread that renders another copy of
// the song ahead of the listener): with such a source the seeker starts from the
// latest checkpoint either holds and takes none of its own past the first.
//
// A Seeker works on a synthesiser that nothing else renders at the same time (a
// player seeks a second synthesiser off the real-time thread, then swaps it in). It
// allocates while taking checkpoints; it is not for the real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/render_block.h"
#include "render/snapshot.h"

namespace doziveda {

struct Synth;
struct EventList;

class Seeker {
public:
    // About five seconds, on the slice grid (861 slices).
    static constexpr uint32_t kDefaultIntervalFrames = 861 * kSliceFrames;
    static constexpr size_t kDefaultMemoryLimitBytes = size_t{512} << 20;

    // Called with the frames rendered so far and the frames to render in all;
    // returning false abandons the seek where it stands.
    using Progress = std::function<bool(uint64_t done, uint64_t total)>;

    // Given a frame on the slice grid, the latest checkpoint at or before it that a
    // source holds (taken in another synthesiser of the same song), or null.
    using CheckpointSource = std::function<std::shared_ptr<const Snapshot>(uint32_t frame)>;

    // Takes the first checkpoint at the song's current position (normally frame 0,
    // right after loading).
    Seeker(Synth& synth, EventList& events, uint32_t intervalFrames = kDefaultIntervalFrames,
           size_t memoryLimitBytes = kDefaultMemoryLimitBytes);

    // Moves the song to frame (rounded down to the slice grid) and returns the frame
    // it landed on, or the frame where a progress callback stopped it.
    uint32_t seek(uint32_t frame, const Progress& progress = {});

    // Renders frames (a multiple of the slice) silently from the current position,
    // taking checkpoints on the way.
    void advanceSilently(uint64_t frames, const Progress& progress = {});

    // The synthesiser was rendered by someone else since the last seek (a player in
    // its own slicing): the next seek starts from a checkpoint.
    void forgetPosition() { positionKnown_ = false; }
    // The checkpoints no longer describe the song as it renders now (its mute mask
    // changed): keeps only the first, taken before anything was rendered.
    void forgetCheckpoints();

    // Whether the silent renders dispatch the song's own events (true, the default)
    // or pass over them with the song's clock running on (a host that plays only its
    // own notes on the song's instruments). A change forgets the checkpoints.
    void setSongEvents(bool on);
    bool songEvents() const { return songEvents_; }

    // Checkpoints made elsewhere, consulted by every seek from now on (an empty
    // function: none).
    void setCheckpointSource(CheckpointSource source) { source_ = std::move(source); }

    uint32_t position() const;
    uint32_t intervalFrames() const { return interval_; }
    size_t checkpointCount() const { return checkpoints_.size(); }
    size_t memoryBytes() const;
    size_t memoryLimitBytes() const { return limit_; }

private:
    void takeCheckpoint();
    void thinOut();

    Synth& synth_;
    EventList& events_;
    uint32_t interval_;
    size_t limit_;
    std::vector<Snapshot> checkpoints_;  // sorted by frame
    CheckpointSource source_;
    bool positionKnown_ = true;          // the current state is the song's own at its frame
    bool songEvents_ = true;
};

}  // namespace doziveda
