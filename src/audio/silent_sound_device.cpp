#include "audio/silent_sound_device.h"

#include <atomic>
#include <chrono>

#include "audio/ring_sound_buffer.h"

namespace doziveda {

namespace {

// A ring whose play position is the time since play() in whole frames.
class ClockedBuffer : public RingSoundBuffer {
public:
    ClockedBuffer(uint32_t bytes, const WaveFormat& format) : RingSoundBuffer(bytes), format_(format) {}

    void play() override {
        int64_t expected = 0;
        started_.compare_exchange_strong(expected, nowNs() | 1);  // | 1: never 0 once started
        RingSoundBuffer::play();
    }
    uint32_t currentPosition() override { return size() == 0 ? 0 : static_cast<uint32_t>(bytesPlayed() % size()); }
    uint64_t bytesPlayed() override {
        const int64_t started = started_.load(std::memory_order_acquire);
        if (started == 0) return 0;
        const int64_t elapsedNs = nowNs() - started;
        if (elapsedNs <= 0) return 0;
        // In microseconds: the product with the frame rate stays within 64 bits for years.
        const auto frames = static_cast<uint64_t>(elapsedNs / 1000) * format_.framesPerSecond / 1000000u;
        return frames * format_.blockAlign;
    }

private:
    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    WaveFormat format_;
    std::atomic<int64_t> started_{0};  // steady clock in ns at play(), 0 before
};

}  // namespace

std::unique_ptr<SoundBuffer> SilentSoundDevice::createBuffer(uint32_t bytes, const WaveFormat& format) {
    return std::make_unique<ClockedBuffer>(bytes, format);
}

}  // namespace doziveda
