/*
 * Keeps the ring bytes and the device's read position, shared between the render thread's lock and
 * unlock and the device's consume or advance. A zero size still allocates one byte so ring_ is
 * never null, but lock, consume and advance then return early. unlock's release on commits_ and
 * consume's acquire of it order the render thread's writes before the device's reads.
 */
#include "audio/ring_sound_buffer.h"

#include <algorithm>
#include <cstring>

namespace doziveda {

RingSoundBuffer::RingSoundBuffer(uint32_t bytes) : ring_(new uint8_t[bytes == 0 ? 1 : bytes]()), size_(bytes) {}

void RingSoundBuffer::lock(uint32_t offset, uint32_t bytes, uint32_t flags, LockRegion& region) {
    region = LockRegion{};
    if (size_ == 0) return;
    if ((flags & kLockEntireBuffer) != 0) {
        offset = 0;
        bytes = size_;
    }
    offset %= size_;
    // A request longer than the ring is cut to one full turn. With size 1000, offset 900 and 300
    // bytes, the first piece is 100 bytes at 900 and the second 200 at 0.
    bytes = std::min(bytes, size_);
    region.ptr1 = ring_.get() + offset;
    region.bytes1 = std::min(bytes, size_ - offset);
    if (region.bytes1 < bytes) {
        region.ptr2 = ring_.get();
        region.bytes2 = bytes - region.bytes1;
    }
}

void RingSoundBuffer::unlock(const LockRegion&) {
    commits_.fetch_add(1, std::memory_order_release);
}

void RingSoundBuffer::play() {
    playing_.store(true, std::memory_order_release);
}

uint32_t RingSoundBuffer::currentPosition() {
    return position_.load(std::memory_order_acquire);
}

uint64_t RingSoundBuffer::bytesPlayed() {
    return played_.load(std::memory_order_acquire);
}

void RingSoundBuffer::consume(uint8_t* out, uint32_t bytes) {
    // Not playing: silence, and neither the position nor the played count moves.
    if (!playing() || size_ == 0) {
        std::memset(out, 0, bytes);
        return;
    }
    // Pairs with the release in unlock: every byte committed so far is visible.
    (void)commits_.load(std::memory_order_acquire);
    uint32_t position = position_.load(std::memory_order_relaxed);
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t n = std::min(bytes - done, size_ - position);
        std::memcpy(out + done, ring_.get() + position, n);
        done += n;
        position += n;
        if (position == size_) position = 0;
    }
    position_.store(position, std::memory_order_release);
    played_.fetch_add(bytes, std::memory_order_release);
}

void RingSoundBuffer::advance(uint64_t bytes) {
    if (size_ == 0) return;
    const uint32_t position = position_.load(std::memory_order_relaxed);
    // Modulo size, so a move of more than a whole ring wraps: 2500 bytes on a 1000-byte ring from
    // 0 ends at 500.
    position_.store(static_cast<uint32_t>((position + bytes) % size_), std::memory_order_release);
    played_.fetch_add(bytes, std::memory_order_release);
}

}  // namespace doziveda
