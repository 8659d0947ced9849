// RingSoundBuffer: a looping buffer held in memory, the common part of every sound
// device here. The program locks ranges of the ring and writes them; the device side
// reads the ring from the play position on (consume) or only moves the position
// (advance). Two threads share it: the render thread writes only bytes the device has
// already read, and the device reads only bytes from the play position on, so no byte
// is touched by both at once; the play position and a commit counter carry the
// ordering between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/sound_device.h"

namespace doziveda {

class RingSoundBuffer : public SoundBuffer {
public:
    explicit RingSoundBuffer(uint32_t bytes);

    void lock(uint32_t offset, uint32_t bytes, uint32_t flags, LockRegion& region) override;
    void unlock(const LockRegion& region) override;
    void play() override;
    uint32_t currentPosition() override;
    uint64_t bytesPlayed() override;

    // Device side: copies bytes from the play position on to out, wrapping, and moves
    // the play position past them. Writes silence and keeps the position while the
    // buffer is not playing.
    void consume(uint8_t* out, uint32_t bytes);
    // Device side: moves the play position by bytes without reading.
    void advance(uint64_t bytes);

    uint32_t size() const { return size_; }
    bool playing() const { return playing_.load(std::memory_order_acquire); }
    const uint8_t* data() const { return ring_.get(); }

    RingSoundBuffer(const RingSoundBuffer&) = delete;
    RingSoundBuffer& operator=(const RingSoundBuffer&) = delete;

private:
    std::unique_ptr<uint8_t[]> ring_;
    uint32_t size_;
    std::atomic<uint32_t> position_{0};  // byte offset of the next byte the device reads
    std::atomic<uint64_t> played_{0};    // bytes read since play()
    std::atomic<uint32_t> commits_{0};   // bumped by unlock: publishes the written bytes
    std::atomic<bool> playing_{false};
};

}  // namespace doziveda
