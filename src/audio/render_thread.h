// RenderThread: the one thread that renders while the song plays. It wakes every
// 250 ms (a timed wait on an event nothing in the program signals), takes the render
// lock and runs the fill step: it asks the stream how many bytes the device has played
// since the last fill and has the render function refill exactly that range, in one
// piece or, where the range wraps past the end of the ring, two. It runs at the
// highest scheduling priority the system grants and allocates nothing once started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_stream.h"

namespace doziveda {

// What the fill steps saw of the device, for watching playback over a long time. A
// fill is late when the device has played more than half the ring since the one
// before (two wake intervals): the margin before it reaches sound not refilled yet
// has fallen under half a second; a gap of the whole ring or more means it played
// stale sound.
struct FillStats {
    uint64_t fills = 0;
    uint64_t lateFills = 0;
    uint64_t longestGapBytes = 0;  // the most the device played between two fills
};

// Fills frames interleaved 16-bit stereo frames at dst; the fill step calls it
// through this pointer (the block renderer, with the level meter around it).
struct RenderFunction {
    void (*call)(void* context, int16_t* dst, uint32_t frames) = nullptr;
    void* context = nullptr;
};

class RenderThread {
public:
    static constexpr int kWakeIntervalMs = 250;

    explicit RenderThread(AudioStream& stream) : stream_(stream) {}
    // Stops and joins the thread. The program itself never gets here: it ends the
    // process with the thread still running.
    ~RenderThread() { stop(); }

    // Creates the thread; it raises its own priority as its first act.
    void start();
    // Installs the render function under the render lock, so the thread sees either
    // no function (and writes silence) or this one.
    void install(RenderFunction render);
    // Runs work under the render lock, so between two fills: how a player exchanges
    // the song the render function renders. Not for the render thread itself.
    void underRenderLock(const std::function<void()>& work);
    // One refill of the range played since the last fill. The thread runs it under
    // the render lock; tests call it directly with no thread running.
    void fillStep();

    // Sets the quit flag, wakes the thread and waits for it (tests only).
    void stop();
    // Signals the wake-up event, so that a round runs now rather than at the next
    // time-out (tests only: nothing in the program signals it).
    void wake();

    // Tests that watch what a round does (what it allocates, which locks it takes)
    // install this before start(): the thread calls it with true before it takes the
    // render lock and with false once it has released it. Everything the thread does
    // in between is the round.
    void watchRounds(void (*watch)(bool inRound)) { watch_ = watch; }
    // Rounds completed since start().
    uint64_t rounds() const { return rounds_.load(std::memory_order_acquire); }
    // Readable from any thread while the render thread runs.
    FillStats fillStats() const;

    // The scheduling the thread obtained, e.g. "SCHED_FIFO 99" or "nice -20"; empty
    // until the thread has started.
    std::string priority() const;

    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

private:
    void run();
    // Waits for the wake-up event at most ms milliseconds; true when it was signalled
    // (auto-reset: the signal is consumed).
    bool waitForWakeUp(int ms);
    void raisePriority();

    AudioStream& stream_;
    std::mutex renderLock_;
    RenderFunction render_;  // guarded by renderLock_
    // The wake-up event: auto-reset, initially not signalled.
    std::mutex eventMutex_;
    std::condition_variable eventCondition_;
    bool eventSignalled_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<int> policy_{-1};  // scheduling policy obtained, -1 before start
    std::atomic<int> level_{0};    // its priority, or the nice value for SCHED_OTHER
    void (*watch_)(bool) = nullptr;
    std::atomic<uint64_t> rounds_{0};
    // Fill statistics: written by whoever runs the fill step, read by anyone.
    uint64_t lastPlayed_ = 0;  // the device's byte count at the previous fill
    std::atomic<uint64_t> fills_{0};
    std::atomic<uint64_t> lateFills_{0};
    std::atomic<uint64_t> longestGap_{0};
    std::thread thread_;
};

}  // namespace doziveda
