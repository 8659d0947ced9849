// SilentSoundDevice: the stand-in when no sound device can be opened. Its looping
// buffer is read by nobody; the play position advances with the clock from the start
// of playback, 44100 frames a second, so the song's time runs on (the render thread
// keeps rendering, the time display moves, a length given on the command line ends
// playback) while nothing is heard.
#pragma once

#include <memory>

#include "audio/sound_device.h"

namespace doziveda {

class SilentSoundDevice : public SoundDevice {
public:
    bool create() override { return true; }
    bool setCooperativeLevel(WindowHandle) override { return true; }
    bool createPrimaryBuffer() override { return true; }
    bool setPrimaryFormat(const WaveFormat&) override { return true; }
    void releasePrimaryBuffer() override {}
    std::unique_ptr<SoundBuffer> createBuffer(uint32_t bytes, const WaveFormat& format) override;
};

}  // namespace doziveda
