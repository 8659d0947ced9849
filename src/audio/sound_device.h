// The sound device as the player sees it: a device that is opened in a few steps and
// gives out one looping buffer, and that buffer (lock, unlock, play, play position).
// The shape is that of a device with a looping secondary buffer: the program writes
// into a ring the device reads from, behind the device's play position. SdlSoundDevice
// is the real one, SilentSoundDevice the stand-in when there is no sound card, and
// tests use a virtual one whose play position they move by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace doziveda {

// Sample format of a buffer: PCM, 16-bit signed little-endian, interleaved.
struct WaveFormat {
    uint16_t channels = 2;
    uint32_t framesPerSecond = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 4;           // bytes per frame: channels x 16 / 8
    uint32_t bytesPerSecond = 176400;  // blockAlign x framesPerSecond
};

// The output format: 44100 Hz, 16-bit, stereo, left then right.
inline constexpr WaveFormat kOutputFormat{};

// The output format at another rate (a device that runs at 48000 Hz, say).
constexpr WaveFormat outputFormatAt(uint32_t framesPerSecond) {
    WaveFormat format = kOutputFormat;
    format.framesPerSecond = framesPerSecond;
    format.bytesPerSecond = format.blockAlign * framesPerSecond;
    return format;
}

// A locked range of a ring: one piece, or two when the range wraps past the end.
struct LockRegion {
    uint8_t* ptr1 = nullptr;
    uint32_t bytes1 = 0;
    uint8_t* ptr2 = nullptr;  // null when the range does not wrap
    uint32_t bytes2 = 0;
};

// Lock flag: lock the whole buffer, whatever offset and length say.
inline constexpr uint32_t kLockEntireBuffer = 2;

// Window handle handed to the device (the SDL_Window, or null without a window).
using WindowHandle = void*;

// The looping buffer the device plays.
class SoundBuffer {
public:
    virtual ~SoundBuffer() = default;

    // Bytes from offset (taken modulo the size) on; bytes is capped at the size.
    virtual void lock(uint32_t offset, uint32_t bytes, uint32_t flags, LockRegion& region) = 0;
    // Commits what was written into the region.
    virtual void unlock(const LockRegion& region) = 0;
    // Starts playing the buffer endlessly from its current position.
    virtual void play() = 0;
    // Byte offset in the ring up to which the device has read.
    virtual uint32_t currentPosition() = 0;
    // Bytes the device has read since play(), for the time display and for ending
    // after a given length of sound; not part of the ring's bookkeeping.
    virtual uint64_t bytesPlayed() = 0;
};

// A device opened in the steps a looping-buffer device needs. Each step reports
// whether it worked; the sound set-up decides what a failure means.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    virtual bool create() = 0;                                  // the device itself
    virtual bool setCooperativeLevel(WindowHandle window) = 0;  // permission to set the format
    virtual bool createPrimaryBuffer() = 0;                     // the device's own mix buffer
    virtual bool setPrimaryFormat(const WaveFormat& format) = 0;
    virtual void releasePrimaryBuffer() = 0;
    // The looping buffer of the given length in bytes; null when it cannot be made.
    virtual std::unique_ptr<SoundBuffer> createBuffer(uint32_t bytes, const WaveFormat& format) = 0;
    // What the platform said about the last failed step, for a detail line; may be empty.
    virtual std::string lastError() const { return {}; }
    // Frames per second the device runs at once its cooperative level is set: the
    // rate the engine's output is resampled to when it is not 44100.
    virtual uint32_t outputRate() const { return kOutputFormat.framesPerSecond; }
};

}  // namespace doziveda
