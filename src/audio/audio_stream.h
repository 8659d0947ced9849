// AudioStream: the one looping sound buffer of exactly one second (176,400 bytes:
// 44,100 frames of 16-bit stereo) and the write position up to which the render
// thread has refilled it. The render thread refills exactly the bytes the device has
// played since the previous fill, so what it writes is heard when the play position
// comes round again, about one second later.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/sound_device.h"

namespace doziveda {

inline constexpr uint32_t kStreamBytes = 176400;  // one second: 44,100 frames x 4 bytes

struct AudioStream {
    std::unique_ptr<SoundBuffer> buffer;  // the looping buffer; null until created
    uint32_t size = 0;                    // bytes
    uint32_t writePos = 0;                // byte offset refilled up to; only ever a play position

    // Creates the buffer on the device: 16-bit PCM, stereo or mono, at the given rate.
    // False when the device cannot make one (buffer stays null).
    bool create(SoundDevice& device, uint32_t sizeBytes, uint32_t framesPerSecond, bool stereo);

    // Without a buffer the region is empty.
    void lock(LockRegion& region, uint32_t offset, uint32_t bytes, uint32_t flags);
    void unlock(const LockRegion& region);

    // The bytes the device has played since last, and in play its current play
    // position: play - last, plus size when negative, 0 when still negative.
    uint32_t available(uint32_t last, uint32_t& play);

    // Starts the buffer looping; nothing without a buffer.
    void play();
};

}  // namespace doziveda
