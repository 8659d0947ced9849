// SdlSoundDevice: the sound card through SDL2's audio callback. The looping buffer is
// a ring in memory; SDL's callback copies from it at the play position and moves the
// position on, so the position advances as the device consumes the ring, as a
// hardware looping buffer's would. SDL's own drivers work unchanged
// (SDL_AUDIODRIVER=disk writes the stream to a file, dummy discards it).
//
// SDL has no cooperative level and no separate primary buffer; the steps map onto it
// as follows (each failure gives the message the sound set-up shows for that step):
//   create               SDL_InitSubSystem(SDL_INIT_AUDIO): an audio driver starts.
//   setCooperativeLevel  SDL_OpenAudioDevice of the default output, paused, 16-bit
//                        stereo at the device's preferred rate (SDL_GetDefaultAudioInfo;
//                        44100 Hz when the driver names none, as PulseAudio and
//                        PipeWire, which convert inside the server, and the disk and
//                        dummy drivers), a change of rate allowed and nothing else:
//                        the system grants the program the device (or refuses it:
//                        busy, absent, no permission). The program resamples to the
//                        rate obtained itself (OutputResampler), never SDL.
//   createPrimaryBuffer  the opened device answers (SDL_GetAudioDeviceStatus is not
//                        stopped).
//   setPrimaryFormat     the opened device runs at the format asked (16-bit stereo at
//                        its rate).
//   createBuffer         the ring, attached to the open device's callback.
//   play                 SDL_PauseAudioDevice(device, 0).
//
// The callback asks for 1024 frames at a time. Tests set DOZIVEDA_TEST_CALLBACK_FRAMES
// (1 to 8192) to another count, an odd one say, to show that nothing heard depends on
// where the device's reads, and so the refills, end; and DOZIVEDA_TEST_DEVICE_RATE
// (8000 to 192000) to the rate to ask for, standing in for a device's preferred rate
// (the disk and dummy drivers take any rate as asked).
#pragma once

#include <SDL.h>

#include <atomic>
#include <memory>
#include <string>

#include "audio/sound_device.h"

namespace doziveda {

class RingSoundBuffer;

class SdlSoundDevice : public SoundDevice {
public:
    SdlSoundDevice() = default;
    ~SdlSoundDevice() override;

    bool create() override;
    bool setCooperativeLevel(WindowHandle window) override;
    bool createPrimaryBuffer() override;
    bool setPrimaryFormat(const WaveFormat& format) override;
    void releasePrimaryBuffer() override {}
    std::unique_ptr<SoundBuffer> createBuffer(uint32_t bytes, const WaveFormat& format) override;
    std::string lastError() const override { return error_; }
    uint32_t outputRate() const override;

    // Keeps the sound libraries' own messages off stderr: ALSA prints a few lines of
    // its configuration search when there is no sound card, SDL's disk driver
    // announces its file. Call before create(); stays in force for the process.
    static void hideDriverMessages();

    // Closes the device, so that a driver writing to a file finishes it. The ring
    // stays valid; nothing reads it any more.
    void close();

    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

private:
    class Buffer;
    static void callback(void* self, Uint8* stream, int bytes);
    bool fail();

    bool audioStarted_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec obtained_{};
    std::atomic<RingSoundBuffer*> ring_{nullptr};  // read by SDL's audio thread
    std::string error_;
};

}  // namespace doziveda
