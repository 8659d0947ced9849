#include "audio/sdl_sound_device.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "audio/ring_sound_buffer.h"

namespace doziveda {

namespace {

// Frames per SDL callback: the play position advances in steps of 1024 frames
// (23 ms), far finer than the render thread's 250 ms rounds.
constexpr Uint16 kCallbackFrames = 1024;

// The callback's frame count: kCallbackFrames, or the test hook's count.
Uint16 callbackFrames() {
    const char* hook = std::getenv("DOZIVEDA_TEST_CALLBACK_FRAMES");
    if (hook == nullptr) return kCallbackFrames;
    char* end = nullptr;
    const long frames = std::strtol(hook, &end, 10);
    if (end == hook || *end != '\0' || frames < 1 || frames > 8192) return kCallbackFrames;
    return static_cast<Uint16>(frames);
}

// The rate to ask the device for: the test hook's, the default device's preferred
// rate where the driver names one, else 44100 Hz.
int preferredRate() {
    if (const char* hook = std::getenv("DOZIVEDA_TEST_DEVICE_RATE")) {
        char* end = nullptr;
        const long rate = std::strtol(hook, &end, 10);
        if (end != hook && *end == '\0' && rate >= 8000 && rate <= 192000) return static_cast<int>(rate);
    }
    SDL_AudioSpec spec{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
        SDL_free(name);
        if (spec.freq >= 8000 && spec.freq <= 192000) return spec.freq;
    }
    return static_cast<int>(kOutputFormat.framesPerSecond);
}

// ALSA's error handler type (snd_lib_error_handler_t in alsa/error.h).
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void SdlSoundDevice::hideDriverMessages() {
    // SDL's own audio log (the disk driver announces its file there).
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
    // SDL loads ALSA at run time; loading the same library first (and keeping it)
    // lets its error handler be set without a build dependency on ALSA. Without
    // ALSA there is nothing to hide.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) return;
    using SetHandler = int (*)(AlsaErrorHandler);
    const auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(&ignoreAlsaError);
}

// The ring as the SDL device's looping buffer: play() unpauses the device.
class SdlSoundDevice::Buffer : public RingSoundBuffer {
public:
    Buffer(SdlSoundDevice& device, uint32_t bytes) : RingSoundBuffer(bytes), device_(device) {}
    ~Buffer() override {
        // Detach under the device lock so that no callback is still reading the ring.
        if (device_.device_ != 0) SDL_LockAudioDevice(device_.device_);
        device_.ring_.store(nullptr, std::memory_order_release);
        if (device_.device_ != 0) SDL_UnlockAudioDevice(device_.device_);
    }
    void play() override {
        RingSoundBuffer::play();
        if (device_.device_ != 0) SDL_PauseAudioDevice(device_.device_, 0);
    }

private:
    SdlSoundDevice& device_;
};

SdlSoundDevice::~SdlSoundDevice() {
    close();
    if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSoundDevice::fail() {
    error_ = SDL_GetError();
    return false;
}

bool SdlSoundDevice::create() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail();
    audioStarted_ = true;
    return true;
}

bool SdlSoundDevice::setCooperativeLevel(WindowHandle) {
    if (!audioStarted_) {
        error_ = "no audio driver";
        return false;
    }
    SDL_AudioSpec desired{};
    desired.freq = preferredRate();
    desired.format = AUDIO_S16LSB;
    desired.channels = static_cast<Uint8>(kOutputFormat.channels);
    desired.samples = callbackFrames();
    desired.callback = &SdlSoundDevice::callback;
    desired.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) return fail();
    return true;
}

uint32_t SdlSoundDevice::outputRate() const {
    return device_ != 0 && obtained_.freq > 0 ? static_cast<uint32_t>(obtained_.freq) : kOutputFormat.framesPerSecond;
}

bool SdlSoundDevice::createPrimaryBuffer() {
    if (device_ == 0 || SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        error_ = "the audio device is not open";
        return false;
    }
    return true;
}

bool SdlSoundDevice::setPrimaryFormat(const WaveFormat& format) {
    if (obtained_.freq != static_cast<int>(format.framesPerSecond) || obtained_.format != AUDIO_S16LSB ||
        obtained_.channels != format.channels || format.bitsPerSample != 16) {
        error_ = "the audio device does not run at 16-bit " + std::to_string(format.framesPerSecond) + " Hz";
        return false;
    }
    return true;
}

std::unique_ptr<SoundBuffer> SdlSoundDevice::createBuffer(uint32_t bytes, const WaveFormat& format) {
    if (device_ == 0) {
        error_ = "no audio device is open";
        return nullptr;
    }
    // The callback hands the ring's bytes to SDL unconverted: the device must run at
    // the ring's format.
    if (!setPrimaryFormat(format)) return nullptr;
    auto buffer = std::make_unique<Buffer>(*this, bytes);
    SDL_LockAudioDevice(device_);
    ring_.store(buffer.get(), std::memory_order_release);
    SDL_UnlockAudioDevice(device_);
    return buffer;
}

void SdlSoundDevice::close() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
}

void SdlSoundDevice::callback(void* self, Uint8* stream, int bytes) {
    RingSoundBuffer* ring = static_cast<SdlSoundDevice*>(self)->ring_.load(std::memory_order_acquire);
    if (ring == nullptr || bytes <= 0) {
        if (bytes > 0) std::memset(stream, 0, static_cast<size_t>(bytes));
        return;
    }
    ring->consume(stream, static_cast<uint32_t>(bytes));
}

}  // namespace doziveda
