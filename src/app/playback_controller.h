// PlaybackController: everything a player does to the song while it plays, done off
// the render thread. Seeks, loops and reloads are prepared on a worker thread and
// reach the render thread as a pointer exchange in the grid renderer, made under
// the render lock, so between two fills. The grid renderer keeps every output on the
// slice grid from the song's time 0, so what is heard after any of these is, frame
// for frame, the offline render from there on:
// - a seek detaches the song (the device plays silence), moves it with its Seeker
//   (checkpoints, progress shown, abandoned for a newer seek) and attaches it again;
// - a loop seeks to its start, takes a snapshot there, and has the block renderer
//   restore it whenever the song reaches the loop's end;
// - a reload loads the new version beside the playing one, moves it to the song time
//   the playing one has reached (catching up while the old one plays on) and swaps
//   the two at a slice start; a version that does not compile or load leaves the old one playing and
//   its error shown until a reload succeeds;
// - a reload while the song is held at its end (play --watch waits there) plays the
//   new version from the first bar in which its events differ from the old one's,
//   or, when only sounds changed, from the bar in which the old one last sounded.
// Mute and solo are a mask set on the playing synthesiser under the render lock, and
// pause is the block renderer's flag. Nothing here runs on the render thread.
//
// While composing, checkpoints are made ahead (makeCheckpointsAhead): each version
// has a CheckpointsAhead that renders a copy of it from time 0 at the lowest priority,
// and its seeker starts from their latest at or before a jump's target, so a jump
// renders at most one spacing. A mute change starts them again under the new mask, a
// reload with the new version.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/listening_options.h"

namespace doziveda {

struct GridRenderer;
struct LoadedSong;
class CheckpointsAhead;
class Seeker;
class Snapshot;
class SongEnd;
struct EventList;

// Where a new version starts after the old one was held at its end: the start of
// the first bar in which the two versions' events differ (compared in dispatch
// order by time, kind, channel, note and value), or, when none does, of the bar that
// holds lastSound (the last frame the old version sounded). Bars of metre, whole
// seconds without a tempo; the result is rounded down to the slice grid.
uint64_t startAfterEnd(const EventList& before, const EventList& after, const SongMetre& metre, uint64_t lastSound);

class PlaybackController {
public:
    // Loads the song anew (for a reload); throws (CommandError) when it cannot.
    using SongLoader = std::function<std::unique_ptr<LoadedSong>()>;
    // Runs the work under the render lock.
    using RenderLock = std::function<void(const std::function<void()>&)>;

    struct Status {
        bool seeking = false;       // the song is detached and moving
        double seekProgress = 0.0;  // 0..1
        std::string error;          // of the last reload, until one succeeds
        bool looping = false;
        uint64_t loopFrom = 0;
        uint64_t loopTo = 0;
        uint32_t mute = 0;  // as the keys and options set them
        uint32_t solo = 0;
        uint32_t reloads = 0;  // versions swapped in
        bool atEnd = false;    // held at the song's end (GridRenderer::held)
        // Checkpoints made ahead for the playing version (all zero without them).
        bool ahead = false;
        bool aheadDone = false;
        uint64_t aheadReached = 0;  // song frame
        size_t aheadCheckpoints = 0;
        size_t aheadBytes = 0;
    };

    PlaybackController(GridRenderer& renderer, RenderLock lock, std::unique_ptr<LoadedSong> song, SongLoader loader,
                       SongMetre metre);
    ~PlaybackController();

    // Every version from now on gets checkpoints made ahead, spacingFrames apart (0:
    // CheckpointsAhead's default); call before start().
    void makeCheckpointsAhead(uint32_t spacingFrames = 0);

    // Attaches the song (its mute mask, and the start or the loop of listening: a
    // later start or a loop is a first seek).
    void start(const Listening& listening, uint32_t solo, uint32_t mute);

    void seek(uint64_t frame);
    void reload();
    void setLoop(uint64_t from, uint64_t to);
    void clearLoop();
    // The end of the song that songEnd judges follows a reload to the new version's
    // own last event; set before start().
    void watchEnd(SongEnd& songEnd) { songEnd_ = &songEnd; }
    void setMuteAndSolo(uint32_t mute, uint32_t solo);
    void togglePause();
    bool paused() const;

    Status status() const;
    // Every file the playing version was made from (for watching).
    std::vector<std::string> inputFiles() const;
    // The playing version's metre (a reload may change it).
    SongMetre metre() const;

    // Returns when the worker has nothing to do (tests, and the end of start-up).
    void waitIdle();

    PlaybackController(const PlaybackController&) = delete;
    PlaybackController& operator=(const PlaybackController&) = delete;

private:
    // A loaded version with its seeker and, while looping, the loop's start.
    struct Version;

    void run();
    void doSeek(uint64_t frame);
    void doLoop(uint64_t from, uint64_t to);
    void doReload();
    void attach(Version& version, bool jumped);
    // Under the render lock: the version becomes the one rendered.
    void install(Version& version);
    // A reload while held at the end: the new version from where startAfterEnd says.
    void replaceAtEnd(Version& old, std::unique_ptr<Version> next, const SongMetre& nextMetre);
    // After a successful reload: the new version is current, the old one goes.
    void finishReload(std::unique_ptr<Version> next, const SongMetre& nextMetre);
    void detach();
    // Readies the version's seeker for a seek under the current mask.
    void prepareSeek(Version& version, uint32_t mask);
    uint32_t mask() const;
    // Starts the version's checkpoints ahead when they are made.
    void startAhead(Version& version, uint32_t mask);

    GridRenderer& renderer_;
    RenderLock lock_;
    SongLoader loader_;
    SongMetre metre_;
    SongEnd* songEnd_ = nullptr;  // fed by the render thread; restarted under the render lock

    std::unique_ptr<Version> current_;  // the worker's (and start's, before it runs)

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::condition_variable idle_;
    Status status_;
    std::vector<std::string> inputFiles_;
    bool seekPending_ = false;
    uint64_t seekTarget_ = 0;
    bool reloadPending_ = false;
    bool loopPending_ = false;
    bool loopClear_ = false;
    bool maskChanged_ = false;  // the checkpoints ahead follow the new mask
    const CheckpointsAhead* shownAhead_ = nullptr;  // the current version's, for status()
    bool ahead_ = false;
    uint32_t aheadSpacing_ = 0;
    uint64_t loopFrom_ = 0;
    uint64_t loopTo_ = 0;
    bool busy_ = false;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace doziveda
