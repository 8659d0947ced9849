/*
 * Opens the sound device step by step, passing each failed step's message and the platform's
 * detail to the message sink. It then builds the looping stream at the device's rate, or on the
 * silent device when the device gives none, clears the stream to silence and starts the render
 * thread. Playback itself begins later through startPlayback, and only once the renderer accepts
 * it.
 */
#include "audio/sound_output.h"

#include <cstring>

#include "render/grid_renderer.h"

namespace doziveda {

bool initSoundDevice(SoundDevice& device, WindowHandle window, const MessageSink& show) {
    if (!device.create()) {
        show(kMessageNoDevice, device.lastError());
        return false;
    }
    if (!device.setCooperativeLevel(window)) {
        show(kMessageNoCooperativeLevel, device.lastError());
        return false;
    }
    if (!device.createPrimaryBuffer()) {
        show(kMessageNoPrimaryBuffer, device.lastError());
        return true;  // no format to set; the device is still usable
    }
    // A refused format is reported, but the primary buffer is still released and the device still
    // counts as usable.
    if (!device.setPrimaryFormat(outputFormatAt(device.outputRate()))) show(kMessagePrimaryFormat, device.lastError());
    device.releasePrimaryBuffer();
    return true;
}

void setUpSound(SoundOutput& output, SoundDevice& device, WindowHandle window, RenderFunction render,
                const MessageSink& show, EngineSource source) {
    const bool opened = initSoundDevice(device, window, show);

    AudioStream& stream = output.stream;
    const bool stereo = kOutputFormat.channels == 2;
    output.silent = false;
    // Without an engine source there is nothing to resample from, so the stream stays at 44100 Hz
    // whatever rate the device runs at.
    output.rate = opened && source.call != nullptr ? device.outputRate() : kOutputFormat.framesPerSecond;
    // At 48000 Hz, say, the ring is 48000 x 4 = 192,000 bytes: one second of 16-bit stereo frames.
    const uint32_t bytes = output.rate == kOutputFormat.framesPerSecond ? kStreamBytes : output.rate * 4;
    if (!stream.create(device, bytes, output.rate, stereo)) {
        show(kMessageNoStream, device.lastError());
        output.silent = true;
        output.rate = kOutputFormat.framesPerSecond;
        stream.create(output.silentDevice, kStreamBytes, kOutputFormat.framesPerSecond, stereo);
    }
    if (output.rate != kOutputFormat.framesPerSecond) {
        output.stage = std::make_unique<ResamplingRender>(output.rate, source);
        render = output.stage->function();
    }

    LockRegion region;
    // The ring is cleared before the render thread starts, so the device finds silence in it until
    // the first slice is written.
    stream.lock(region, 0, stream.size, kLockEntireBuffer);
    if (region.ptr1 != nullptr) std::memset(region.ptr1, 0, region.bytes1);
    stream.unlock(region);

    // The render lock and the wake-up event are members of the thread object.
    output.thread.start();
    output.thread.install(render);
}

bool startPlayback(SoundOutput& output, GridRenderer& renderer) {
    if (!renderer.startPlayback()) return false;
    output.stream.play();
    return true;
}

}  // namespace doziveda
