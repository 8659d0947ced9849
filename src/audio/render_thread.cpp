/*
 * Runs the render loop on its own thread and refills the stream's ring from it. start spawns a
 * thread that first raises its own scheduling priority, then loops: a timed wait on the wake-up
 * event, the watch hook, one fillStep under renderLock_, the hook again, and a rounds count.
 * install and underRenderLock take the same renderLock_, so a new function or song only ever lands
 * between two fills. stop sets quit_ before waking the thread, so the woken loop exits.
 */
#include "audio/render_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace doziveda {

void RenderThread::start() {
    // Already started: a second call keeps the running thread.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void RenderThread::install(RenderFunction render) {
    std::lock_guard<std::mutex> guard(renderLock_);
    render_ = render;
}

void RenderThread::underRenderLock(const std::function<void()>& work) {
    std::lock_guard<std::mutex> guard(renderLock_);
    work();
}

void RenderThread::fillStep() {
    if (stream_.buffer) {
        const uint64_t played = stream_.buffer->bytesPlayed();
        // Unsigned difference of a running byte count; with an 88200-byte ring, a gap of 50000
        // bytes exceeds 44100 and counts as a late fill.
        const uint64_t gap = played - lastPlayed_;
        lastPlayed_ = played;
        if (gap > stream_.size / 2) lateFills_.fetch_add(1, std::memory_order_relaxed);
        if (gap > longestGap_.load(std::memory_order_relaxed)) longestGap_.store(gap, std::memory_order_relaxed);
        // The release on fills_ pairs with the acquire in fillStats, so a reader that sees this
        // count also sees the stores above it.
        fills_.fetch_add(1, std::memory_order_release);
    }
    uint32_t play = 0;
    const uint32_t n = stream_.available(stream_.writePos, play);
    // Nothing to refill: no region is locked, so no unlock follows.
    if (n == 0) return;
    LockRegion region;
    stream_.lock(region, stream_.writePos, n, 0);
    // The second piece continues the song where the first ended.
    const auto fill = [this](uint8_t* dst, uint32_t bytes) {
        if (dst == nullptr || bytes == 0) return;
        if (render_.call == nullptr) {
            std::memset(dst, 0, bytes);
            return;
        }
        // Each 16-bit stereo frame is four bytes: 8192 bytes become 2048 frames.
        render_.call(render_.context, reinterpret_cast<int16_t*>(dst), bytes / 4);
    };
    fill(region.ptr1, region.bytes1);
    fill(region.ptr2, region.bytes2);
    stream_.writePos = play;
    stream_.unlock(region);
}

void RenderThread::stop() {
    quit_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable()) thread_.join();
}

void RenderThread::wake() {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        eventSignalled_ = true;
    }
    eventCondition_.notify_all();
}

FillStats RenderThread::fillStats() const {
    FillStats stats;
    stats.fills = fills_.load(std::memory_order_acquire);
    stats.lateFills = lateFills_.load(std::memory_order_relaxed);
    stats.longestGapBytes = longestGap_.load(std::memory_order_relaxed);
    return stats;
}

std::string RenderThread::priority() const {
    // The acquire pairs with the release store of policy_, which raisePriority makes after level_,
    // so a known policy comes with its level.
    const int policy = policy_.load(std::memory_order_acquire);
    const int level = level_.load(std::memory_order_relaxed);
    switch (policy) {
        case -1: return {};
        case SCHED_FIFO: return "SCHED_FIFO " + std::to_string(level);
        case SCHED_RR: return "SCHED_RR " + std::to_string(level);
        default: return "nice " + std::to_string(level);
    }
}

bool RenderThread::waitForWakeUp(int ms) {
    std::unique_lock<std::mutex> lock(eventMutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate keeps a spurious wake-up from ending the wait early.
    const bool signalled = eventCondition_.wait_until(lock, deadline, [this] { return eventSignalled_; });
    // Cleared whether or not it was set, so one signal runs one early round.
    eventSignalled_ = false;
    return signalled;
}

void RenderThread::run() {
    raisePriority();
    while (!quit_.load(std::memory_order_acquire)) {
        waitForWakeUp(kWakeIntervalMs);
        // Checked again after the wait so that stop's wake-up ends the loop without a final fill.
        if (quit_.load(std::memory_order_acquire)) break;
        if (watch_ != nullptr) watch_(true);
        {
            std::lock_guard<std::mutex> guard(renderLock_);
            fillStep();
        }
        if (watch_ != nullptr) watch_(false);
        rounds_.fetch_add(1, std::memory_order_release);
    }
}

// Time-critical where allowed: real-time FIFO scheduling at its top priority (needs
// root or an rtprio limit); otherwise the lowest nice value the limits allow for
// this thread (Linux keeps the nice value per thread).
void RenderThread::raisePriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // sched_get_priority_max gives -1 on failure, so only a positive maximum is tried.
    if (param.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        level_.store(param.sched_priority, std::memory_order_relaxed);
        policy_.store(SCHED_FIFO, std::memory_order_release);
        return;
    }
    const pid_t tid = gettid();
    int nice = 0;
    // Tries -20 first and stops at the first value the limits accept, the lowest one allowed.
    for (int n = -20; n < 0; ++n) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), n) == 0) {
            nice = n;
            break;
        }
    }
    // No negative value accepted: the current nice value is recorded instead.
    if (nice == 0) nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    level_.store(nice, std::memory_order_relaxed);
    policy_.store(SCHED_OTHER, std::memory_order_release);
}

}  // namespace doziveda
