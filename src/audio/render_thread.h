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
    std::thread thread_;
};

}  // namespace doziveda
