/*
 * Public requests (seek, reload, setLoop, clearLoop, a mute change with checkpoints ahead) only
 * set flags under mutex_ and wake the worker thread; run() then takes one request at a time and
 * carries it out on current_ with mutex_ released. Each job moves a Version with its Seeker while
 * the renderer plays nothing or the old version, then hands it over inside lock_ through install,
 * so the renderer's pointers change only under the render lock. A reload builds the next Version
 * beside current_, catches it up to the playing one, and destroys the old one only after the
 * renderer has let go of it.
 */
#include "app/playback_controller.h"

#include <algorithm>
#include <exception>

#include "app/checkpoints_ahead.h"
#include "codec/song_end.h"
#include "foundation/render_block.h"
#include "loading/song_source.h"
#include "render/grid_renderer.h"
#include "render/seeker.h"
#include "render/snapshot.h"
#include "song/event_list.h"

namespace doziveda {

namespace {

// The song clock is a 32-bit frame count: positions stay below 2^31 on the grid.
constexpr uint64_t kLastFrame = (uint64_t{1} << 31) - kSliceFrames;

// Caps the frame at kLastFrame first, so the grid rounding can never reach past the 32-bit clock.
uint32_t clampFrame(uint64_t frame) {
    return static_cast<uint32_t>(onSliceGrid(std::min(frame, kLastFrame)));
}

// Whole slices at or after frame.
uint32_t ceilToGrid(int64_t frame) {
    // Negative and zero frames both start at 0; otherwise adding one slice less a frame before
    // rounding down moves a frame inside a slice to the next slice start, while a frame already on
    // a slice start stays where it is.
    if (frame <= 0) return 0;
    return clampFrame(static_cast<uint64_t>(frame) + kSliceFrames - 1);
}

}  // namespace

// Members are destroyed in reverse order (loopStart, ahead, seeker, song), so the song is the last
// to go.
struct PlaybackController::Version {
    explicit Version(std::unique_ptr<LoadedSong> loaded) : song(std::move(loaded)) {
        // The seeker works directly on the song's synth and event list, so the song must outlive
        // the seeker.
        seeker = std::make_unique<Seeker>(*song->player.synth(), *song->player.eventList());
    }
    Synth& synth() { return *song->player.synth(); }
    EventList& events() { return *song->player.eventList(); }

    std::unique_ptr<LoadedSong> song;
    std::unique_ptr<Seeker> seeker;
    std::unique_ptr<CheckpointsAhead> ahead;  // gone before the song its seeker uses
    uint32_t checkpointMask = 0;  // the mask the seeker's checkpoints were rendered with
    std::unique_ptr<Snapshot> loopStart;
    bool looping = false;
    // loopFrom and loopTo mean something only while looping is true, but install passes loopTo to
    // the renderer as loopEnd in either case.
    uint64_t loopFrom = 0;
    uint64_t loopTo = 0;
};

namespace {

// Prefers the listed input files, then the song's name when it came from a file, and otherwise
// returns an empty list.
std::vector<std::string> filesOf(const LoadedSong& song) {
    if (!song.input.inputFiles.empty()) return song.input.inputFiles;
    if (song.input.fromFile) return {song.input.name};
    return {};
}

}  // namespace

PlaybackController::PlaybackController(GridRenderer& renderer, RenderLock lock, std::unique_ptr<LoadedSong> song,
                                       SongLoader loader, SongMetre metre)
    : renderer_(renderer), lock_(std::move(lock)), loader_(std::move(loader)), metre_(metre) {
    // Read before the song is moved into the Version.
    inputFiles_ = filesOf(*song);
    current_ = std::make_unique<Version>(std::move(song));
}

// quit_ is set under mutex_ so run()'s wait predicate sees it; the worker is joined before detach
// so no job is still moving the song while the renderer's pointers are cleared, and current_ is
// only destroyed after that.
PlaybackController::~PlaybackController() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    detach();
}

// Any pending loop or seek set here is already waiting when the worker starts, so its first wait
// returns at once and the song stays detached until that job attaches it.
void PlaybackController::start(const Listening& listening, uint32_t solo, uint32_t mute) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.mute = mute;
        status_.solo = solo;
    }
    const uint32_t m = mask();
    // The synth's mask and checkpointMask are made equal here, so the first prepareSeek keeps the
    // checkpoints instead of forgetting them.
    current_->synth().muteMask = m;
    current_->checkpointMask = m;
    startAhead(*current_, m);
    if (listening.loop) {
        setLoop(listening.loopFrom, listening.loopTo);
    } else if (listening.fromFrame > 0) {
        seek(listening.fromFrame);
    } else {
        attach(*current_, false);
    }
    worker_ = std::thread([this] { run(); });
}

void PlaybackController::makeCheckpointsAhead(uint32_t spacingFrames) {
    ahead_ = true;
    // A spacing of 0 takes CheckpointsAhead's default.
    aheadSpacing_ = spacingFrames != 0 ? spacingFrames : CheckpointsAhead::kDefaultSpacingFrames;
}

void PlaybackController::startAhead(Version& version, uint32_t m) {
    if (!ahead_) return;
    const LoadedSong& song = *version.song;
    // Both lambdas hold references (to the song and to the Version), so the Version must stay at
    // one address; it lives behind a unique_ptr for that reason.
    version.ahead = std::make_unique<CheckpointsAhead>([&song] { return loadCopy(song); }, m, aheadSpacing_);
    version.seeker->setCheckpointSource([&version](uint32_t frame) {
        return version.ahead->latest(frame, version.checkpointMask);
    });
    // A reload's next Version is not current yet; finishReload makes its checkpoints the shown
    // ones once it is swapped in.
    if (&version == current_.get()) {
        std::lock_guard<std::mutex> guard(mutex_);
        shownAhead_ = version.ahead.get();
    }
}

uint32_t PlaybackController::mask() const {
    // Locks mutex_, which is not recursive, so callers must not already hold it; run() calls
    // muteMaskFor directly for that reason.
    std::lock_guard<std::mutex> guard(mutex_);
    return muteMaskFor(status_.solo, status_.mute);
}

void PlaybackController::seek(uint64_t frame) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the newest target is kept: a second seek before the worker runs overwrites the
        // first.
        seekPending_ = true;
        seekTarget_ = frame;
    }
    wake_.notify_all();
}

void PlaybackController::reload() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        reloadPending_ = true;
    }
    wake_.notify_all();
}

void PlaybackController::setLoop(uint64_t from, uint64_t to) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        loopPending_ = true;
        loopClear_ = false;
        loopFrom_ = onSliceGrid(from);
        loopTo_ = onSliceGrid(to);
        // An empty or reversed range becomes one slice long, so setLoop(x, x) loops over the slice
        // that starts at x's grid position.
        if (loopTo_ <= loopFrom_) loopTo_ = loopFrom_ + kSliceFrames;
        // A pending seek would end the loop at once.
        seekPending_ = false;
    }
    wake_.notify_all();
}

void PlaybackController::clearLoop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Also cancels a loop that was requested but not yet carried out.
        loopPending_ = false;
        loopClear_ = true;
    }
    wake_.notify_all();
}

void PlaybackController::setMuteAndSolo(uint32_t mute, uint32_t solo) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.mute = mute;
        status_.solo = solo;
    }
    const uint32_t m = mask();
    // The playing synth changes at once, between two fills; while a seek has the song detached,
    // renderer_.synth is null, and install applies mask() when it attaches the song.
    lock_([&] {
        if (renderer_.synth != nullptr) renderer_.synth->muteMask = m;
    });
    // Without checkpoints ahead, the worker has nothing to redo for a mask change.
    if (ahead_) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            maskChanged_ = true;
        }
        wake_.notify_all();
    }
}

void PlaybackController::togglePause() {
    // Pausing only flips the renderer's flag; it does not touch the worker or any pending request.
    renderer_.paused.store(!renderer_.paused.load(std::memory_order_acquire), std::memory_order_release);
}

bool PlaybackController::paused() const {
    return renderer_.paused.load(std::memory_order_acquire);
}

PlaybackController::Status PlaybackController::status() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Status status = status_;
    // atEnd is read live from the renderer rather than stored in status_.
    status.atEnd = renderer_.held.load(std::memory_order_acquire);
    // finishReload replaces shownAhead_ under this same mutex before it destroys the old version,
    // so the pointer read here belongs to the current version.
    if (shownAhead_ != nullptr) {
        const CheckpointsAhead::Progress progress = shownAhead_->progress();
        status.ahead = true;
        status.aheadDone = progress.done;
        status.aheadReached = progress.reached;
        status.aheadCheckpoints = progress.checkpoints;
        status.aheadBytes = progress.memoryBytes;
    }
    return status;
}

SongMetre PlaybackController::metre() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return metre_;
}

std::vector<std::string> PlaybackController::inputFiles() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return inputFiles_;
}

void PlaybackController::waitIdle() {
    std::unique_lock<std::mutex> guard(mutex_);
    // busy_ covers the time after a job has cleared its flag but before it has finished.
    idle_.wait(guard, [this] {
        return quit_ ||
               (!busy_ && !seekPending_ && !reloadPending_ && !loopPending_ && !loopClear_ && !maskChanged_);
    });
}

void PlaybackController::run() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        // Flags are cleared before mutex_ is released, so a request made during a job sets its
        // flag again and is taken on the next pass. When several flags are set, the order is: mask
        // change, reload, loop clear, new loop, seek.
        wake_.wait(guard, [this] {
            return quit_ || seekPending_ || reloadPending_ || loopPending_ || loopClear_ || maskChanged_;
        });
        if (quit_) break;
        busy_ = true;
        if (maskChanged_) {
            maskChanged_ = false;
            // Uses muteMaskFor instead of mask(), because mask() would lock mutex_ again.
            const uint32_t m = muteMaskFor(status_.solo, status_.mute);
            guard.unlock();
            if (current_->ahead) current_->ahead->follow(m);
        } else if (reloadPending_) {
            reloadPending_ = false;
            guard.unlock();
            doReload();
        } else if (loopClear_) {
            loopClear_ = false;
            status_.looping = false;
            guard.unlock();
            Version& v = *current_;
            // The renderer stops using the snapshot under the render lock before the snapshot is
            // freed, so a fill cannot restore a destroyed snapshot.
            lock_([&] { renderer_.loopStart = nullptr; });
            v.looping = false;
            v.loopStart.reset();
        } else if (loopPending_) {
            loopPending_ = false;
            const uint64_t from = loopFrom_;
            const uint64_t to = loopTo_;
            guard.unlock();
            doLoop(from, to);
        } else {
            seekPending_ = false;
            const uint64_t target = seekTarget_;
            guard.unlock();
            doSeek(target);
        }
        guard.lock();
        busy_ = false;
        idle_.notify_all();
    }
    // Wakes waitIdle callers on quit, whose predicate accepts quit_.
    idle_.notify_all();
}

void PlaybackController::detach() {
    // With no synth or events, the device plays silence until attach installs a version again.
    lock_([&] {
        renderer_.synth = nullptr;
        renderer_.events = nullptr;
        renderer_.loopStart = nullptr;
        renderer_.jumped();
    });
}

// Must run under the render lock; attach and the reload paths call it only inside lock_.
void PlaybackController::install(Version& version) {
    // The mask as it is now, read under the render lock: a key press cannot come
    // between it and the swap, and one made while the version was prepared takes
    // effect here, as a key press's does.
    version.synth().muteMask = mask();
    renderer_.synth = &version.synth();
    renderer_.events = &version.events();
    renderer_.loopStart = version.looping ? version.loopStart.get() : nullptr;
    renderer_.loopEnd = static_cast<int32_t>(version.loopTo);
}

void PlaybackController::attach(Version& version, bool jumped) {
    lock_([&] {
        install(version);
        // jumped is false only for the plain first attach in start().
        if (jumped) renderer_.jumped();
    });
}

void PlaybackController::prepareSeek(Version& version, uint32_t m) {
    version.synth().muteMask = m;
    if (version.ahead) version.ahead->follow(m);
    // Checkpoints rendered under another mask would not sound the same, so they are dropped; with
    // the same mask, only the seeker's position is forgotten and the checkpoints are reused.
    if (version.checkpointMask != m) {
        version.seeker->forgetCheckpoints();
        version.checkpointMask = m;
    } else {
        version.seeker->forgetPosition();
    }
}

void PlaybackController::doSeek(uint64_t frame) {
    Version& v = *current_;
    // Detaching first keeps the render thread off the synth while the seeker moves it.
    detach();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.seeking = true;
        status_.seekProgress = 0.0;
        status_.looping = false;
    }
    // A seek ends any loop.
    v.looping = false;
    v.loopStart.reset();
    prepareSeek(v, mask());
    bool abandoned = false;
    v.seeker->seek(clampFrame(frame), [this, &abandoned](uint64_t done, uint64_t total) {
        std::lock_guard<std::mutex> guard(mutex_);
        // For example, 3 of 12 done shows 0.25; a total of 0 shows 1.
        status_.seekProgress = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        // A newer seek (or a loop) replaces this one.
        abandoned = seekPending_ || loopPending_;
        return !abandoned;
    });
    // An abandoned seek leaves the song detached and status_.seeking true; the newer seek or loop
    // sets both again and attaches.
    if (abandoned) return;
    attach(v, true);
    std::lock_guard<std::mutex> guard(mutex_);
    status_.seeking = false;
}

void PlaybackController::doLoop(uint64_t from, uint64_t to) {
    Version& v = *current_;
    detach();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.seeking = true;
        status_.seekProgress = 0.0;
    }
    v.looping = false;
    prepareSeek(v, mask());
    bool abandoned = false;
    v.seeker->seek(clampFrame(from), [this, &abandoned](uint64_t done, uint64_t total) {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.seekProgress = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        abandoned = seekPending_ || loopPending_;
        return !abandoned;
    });
    if (abandoned) return;
    // The existing Snapshot object is reused across loops; the capture happens after the seek, so
    // it holds the state at the loop's start.
    if (!v.loopStart) v.loopStart = std::make_unique<Snapshot>();
    v.loopStart->capture(v.synth(), v.events());
    v.looping = true;
    v.loopFrom = from;
    // loopTo is capped like every other position on the 32-bit clock.
    v.loopTo = std::min<uint64_t>(to, kLastFrame);
    attach(v, true);
    std::lock_guard<std::mutex> guard(mutex_);
    status_.seeking = false;
    status_.looping = true;
    status_.loopFrom = v.loopFrom;
    status_.loopTo = v.loopTo;
}

void PlaybackController::doReload() {
    std::unique_ptr<Version> next;
    try {
        // A failed load leaves current_ playing and records the error; finishReload clears the
        // error only after a later reload succeeds.
        next = std::make_unique<Version>(loader_());
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.error = e.what();
        return;
    }
    Version& old = *current_;
    const uint32_t m = mask();
    next->synth().muteMask = m;
    next->checkpointMask = m;
    startAhead(*next, m);
    // A version without a tempo keeps the bars of the one before.
    SongMetre nextMetre = metre();
    // A version with a tempo brings its own bars; a version without one keeps the known metre. For
    // example, an old 120 bpm song reloaded without a tempo still steps by 120 bpm bars; if no
    // metre was known yet, the new one is taken as it is.
    if (next->song->input.bpm > 0.0 || !nextMetre.known()) {
        nextMetre = SongMetre{next->song->input.bpm, next->song->input.beatsPerBar};
    }
    // A song held at its end has no playing position to catch up with.
    if (renderer_.held.load(std::memory_order_acquire)) {
        replaceAtEnd(old, std::move(next), nextMetre);
        return;
    }
    // The next version snapshots its own state at the loop start, so its loop restores the new
    // version and not the old one.
    if (old.looping) {
        next->seeker->seek(clampFrame(old.loopFrom));
        next->loopStart = std::make_unique<Snapshot>();
        next->loopStart->capture(next->synth(), next->events());
        next->looping = true;
        next->loopFrom = old.loopFrom;
        next->loopTo = old.loopTo;
    }
    // The song time the old version has reached; it plays on while the new one gets
    // there, so catch up until the two meet within a slice, then swap.
    int64_t reached = 0;
    // While attached, the renderer's song frame counts; if nothing is attached (for example during
    // a seek), the old events' own time is used.
    lock_([&] { reached = renderer_.events != nullptr ? renderer_.songFrame() : old.events().now; });
    // The first whole slice at or after a song frame; in a loop, its end is its start.
    const auto targetFor = [&next](int64_t frame) {
        const uint32_t target = ceilToGrid(frame);
        // In a loop, a target at or past loopTo wraps to loopFrom, because the old version will be
        // restored to the loop start there.
        return next->looping && target >= next->loopTo ? static_cast<uint32_t>(next->loopFrom) : target;
    };
    bool swapped = false;
    bool ended = false;  // the old version reached its end meanwhile
    // Each round moves next to where the old version was, then compares it under the render lock
    // with where the old version is now; if they do not match, it retries from the newer position.
    // The last round (63) swaps even without a match, and a negative song frame swaps at once.
    for (int round = 0; round < 64 && !swapped && !ended; ++round) {
        const uint32_t target = targetFor(reached);
        const uint32_t here = next->seeker->position();
        // Going forward from a slice start inside the loop costs only the silent render of the
        // gap, for example two slices; going backward, being off the grid or being before the loop
        // start needs a full seek instead.
        if (here < target && here % kSliceFrames == 0 && (!next->looping || here >= next->loopFrom)) {
            next->seeker->advanceSilently(target - here);
        } else if (here != target) {
            next->seeker->seek(target);
        }
        lock_([&] {
            const int64_t now = renderer_.songFrame();
            if (renderer_.held.load(std::memory_order_acquire)) {
                ended = true;
            } else if (now < 0 || next->seeker->position() == targetFor(now) || round == 63) {
                install(*next);
                // The old version's kept part of its last slice plays out first: the new
                // version goes on from the next slice start, on the same grid.
                if (songEnd_ != nullptr) songEnd_->restart(next->events(), static_cast<uint64_t>(renderer_.songFrame()));
                swapped = true;
            } else {
                reached = now;
            }
        });
    }
    // The old version reached its end during the catch-up, so it is replaced as at an end.
    if (ended) {
        replaceAtEnd(old, std::move(next), nextMetre);
        return;
    }
    finishReload(std::move(next), nextMetre);
}

void PlaybackController::replaceAtEnd(Version& old, std::unique_ptr<Version> next, const SongMetre& nextMetre) {
    // The old version's last sound: its bar is played again when no event changed.
    uint64_t lastSound = 0;
    lock_([&] {
        // When songEnd has judged the end, its sound end counts; otherwise the old events' time
        // does, with negative times raised to 0.
        const bool ended = songEnd_ != nullptr && songEnd_->end() != SongEnd::kNotYet;
        const uint64_t after = ended ? songEnd_->soundEnd() : static_cast<uint64_t>(std::max(old.events().now, 0));
        // The frame before the end is the last one that sounded: an end at 1000 gives 999, and an
        // end at 0 stays at 0.
        lastSound = after > 0 ? after - 1 : 0;
    });
    // Seeks next to the bar that startAfterEnd picks, then installs it as a jump.
    const uint64_t from = startAfterEnd(old.events(), next->events(), nextMetre, lastSound);
    next->seeker->seek(clampFrame(from));
    lock_([&] {
        install(*next);
        renderer_.jumped();
        if (songEnd_ != nullptr) songEnd_->restart(next->events(), static_cast<uint64_t>(renderer_.songFrame()));
    });
    finishReload(std::move(next), nextMetre);
}

void PlaybackController::finishReload(std::unique_ptr<Version> next, const SongMetre& nextMetre) {
    // The render thread no longer knows the old version: it can go.
    std::unique_ptr<Version> previous = std::move(current_);
    current_ = std::move(next);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // shownAhead_ moves to the new checkpoints before the old ones are destroyed, so status()
        // never reads freed progress.
        shownAhead_ = current_->ahead.get();
    }
    // The old version is destroyed outside mutex_.
    previous.reset();
    std::lock_guard<std::mutex> guard(mutex_);
    status_.error.clear();
    ++status_.reloads;
    inputFiles_ = filesOf(*current_->song);
    metre_ = nextMetre;
}

uint64_t startAfterEnd(const EventList& before, const EventList& after, const SongMetre& metre, uint64_t lastSound) {
    // The events' own position in their lists (seq) is left out: an event added to
    // one channel moves the positions of others without changing what they play.
    const auto same = [](const Event& a, const Event& b) {
        return a.time == b.time && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2;
    };
    // i stops at the first index where the lists differ, or at the end of the shorter list.
    const uint32_t common = std::min(before.count, after.count);
    uint32_t i = 0;
    while (i < common && same(before.items[i], after.items[i])) ++i;
    // Times compare as the dispatch order has them, unsigned.
    uint64_t at = lastSound;
    if (i < common) {
        // For example, if the first differing events are at 900 and at 950, the new version starts
        // at the start of the bar that holds 900.
        at = std::min(static_cast<uint32_t>(before.items[i].time), static_cast<uint32_t>(after.items[i].time));
    } else if (before.count != after.count) {
        // If one list only adds events after an equal prefix, the first extra event's time is
        // used.
        at = static_cast<uint32_t>((before.count > after.count ? before : after).items[i].time);
    }
    // barStart picks the start of the bar (or of the whole second without a tempo), and
    // onSliceGrid rounds it down to a slice start.
    return onSliceGrid(metre.barStart(at));
}

}  // namespace doziveda
