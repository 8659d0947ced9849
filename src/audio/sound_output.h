// SoundOutput: the sound set-up and the start of playback. The set-up runs once on
// the main thread after the song is loaded, in a fixed order: device initialisation,
// the one-second looping stream, clearing it to silence, the render thread, and last
// the render function. A failed step shows its message and the set-up goes on; when
// the device gives no stream, the stream comes from a silent device whose play
// position follows the clock, so the song's time still runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/audio_stream.h"
#include "audio/render_thread.h"
#include "audio/resampling_render.h"
#include "audio/silent_sound_device.h"

namespace doziveda {

struct GridRenderer;

// Set-up messages, exactly as shown (each both caption and text of its box).
inline constexpr const char* kMessageNoDevice = "failed to init directsound";
inline constexpr const char* kMessageNoCooperativeLevel = "failed to init directsound coop level";
inline constexpr const char* kMessageNoPrimaryBuffer = "failed to init directsound primary buffer";
inline constexpr const char* kMessagePrimaryFormat = "failed to set directsound primary buffer";
inline constexpr const char* kMessageNoStream = "couldnt create dsound buffer";

// Shows one message and returns when the user has seen it; detail is what the
// platform said, possibly empty.
using MessageSink = std::function<void(const char* message, const std::string& detail)>;

struct SoundOutput {
    AudioStream stream;
    RenderThread thread{stream};
    SilentSoundDevice silentDevice;
    bool silent = false;  // the stream plays on the silent device
    // The rate the stream runs at: the device's. At another rate than 44100 Hz the
    // ring holds one second at that rate (rate x 4 bytes, not 176,400) and the stage
    // makes its frames from the engine's.
    uint32_t rate = kOutputFormat.framesPerSecond;
    std::unique_ptr<ResamplingRender> stage;

    SoundOutput() = default;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;
};

// The device's opening steps; true when the device is usable (a failed primary
// buffer or format still counts as usable).
bool initSoundDevice(SoundDevice& device, WindowHandle window, const MessageSink& show);

// The whole sound set-up; the render thread is running when it returns. render fills
// the stream at 44100 Hz; a device at another rate is fed by an output stage that
// draws from source instead (without a source, the stream stays at 44100 Hz and the
// device is asked for nothing else).
void setUpSound(SoundOutput& output, SoundDevice& device, WindowHandle window, RenderFunction render,
                const MessageSink& show, EngineSource source = {});

// Start of playback: marks the renderer playing and starts the stream looping. A
// second call does nothing and returns false.
bool startPlayback(SoundOutput& output, GridRenderer& renderer);

}  // namespace doziveda
