/*
 * Wraps one device sound buffer as a looping ring. create sizes it and sets its 16-bit format;
 * lock and unlock bracket writes into it, and available measures how far the play position has
 * moved since a given offset, wrapping at size.
 */
#include "audio/audio_stream.h"

namespace doziveda {

bool AudioStream::create(SoundDevice& device, uint32_t sizeBytes, uint32_t framesPerSecond, bool stereo) {
    buffer.reset();
    writePos = 0;
    size = sizeBytes;
    WaveFormat format;
    format.channels = stereo ? 2 : 1;
    format.framesPerSecond = framesPerSecond;
    format.bitsPerSample = 16;
    format.blockAlign = static_cast<uint16_t>(format.channels * 16 / 8);
    // Stereo at 44,100 frames per second gives blockAlign 4 and 176,400 bytes per second.
    format.bytesPerSecond = format.blockAlign * framesPerSecond;
    buffer = device.createBuffer(sizeBytes, format);
    return buffer != nullptr;
}

void AudioStream::lock(LockRegion& region, uint32_t offset, uint32_t bytes, uint32_t flags) {
    region = LockRegion{};
    if (buffer) buffer->lock(offset, bytes, flags, region);
}

void AudioStream::unlock(const LockRegion& region) {
    if (buffer) buffer->unlock(region);
}

uint32_t AudioStream::available(uint32_t last, uint32_t& play) {
    play = 0;
    if (buffer) play = buffer->currentPosition();
    // Signed 32-bit difference, as positions are ring offsets below 2^31.
    int32_t d = static_cast<int32_t>(play - last);
    // Wrap-around: with size 176,400, last 170,000 and play 1,000, d is -169,000 + 176,400 =
    // 7,400.
    if (d < 0) d += static_cast<int32_t>(size);
    if (d < 0) d = 0;
    return static_cast<uint32_t>(d);
}

void AudioStream::play() {
    if (buffer) buffer->play();
}

}  // namespace doziveda
