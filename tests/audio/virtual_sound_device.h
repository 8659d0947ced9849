// Test doubles for the sound device: a device whose steps can be made to fail and
// which logs them, and whose buffer is a plain in-memory ring that the test plays by
// moving the play position (advance) and that counts play() calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/ring_sound_buffer.h"
#include "audio/sound_device.h"

namespace doziveda::testing {

class CountingRing : public RingSoundBuffer {
public:
    using RingSoundBuffer::RingSoundBuffer;
    void play() override {
        ++plays;
        RingSoundBuffer::play();
    }
    int plays = 0;
};

class VirtualSoundDevice : public SoundDevice {
public:
    enum Step { kNone, kCreate, kCooperativeLevel, kPrimaryBuffer, kPrimaryFormat, kBuffer };

    explicit VirtualSoundDevice(Step failing = kNone, uint8_t fill = 0) : failing_(failing), fill_(fill) {}

    bool create() override { return step("create", kCreate, opened_); }
    bool setCooperativeLevel(WindowHandle) override { return opened_ && step("coop", kCooperativeLevel, opened_); }
    bool createPrimaryBuffer() override {
        bool ok = false;
        return step("primary", kPrimaryBuffer, ok);
    }
    bool setPrimaryFormat(const WaveFormat&) override {
        bool ok = false;
        return step("format", kPrimaryFormat, ok);
    }
    void releasePrimaryBuffer() override { log.push_back("release"); }
    std::unique_ptr<SoundBuffer> createBuffer(uint32_t bytes, const WaveFormat&) override {
        log.push_back("buffer");
        if (!opened_ || failing_ == kBuffer) return nullptr;
        auto buffer = std::make_unique<CountingRing>(bytes);
        // Garbage, so that a test sees the set-up clear it.
        LockRegion region;
        buffer->lock(0, bytes, kLockEntireBuffer, region);
        for (uint32_t i = 0; i < region.bytes1; ++i) region.ptr1[i] = fill_;
        buffer->unlock(region);
        ring = buffer.get();
        return buffer;
    }
    std::string lastError() const override { return "virtual failure"; }

    CountingRing* ring = nullptr;
    std::vector<std::string> log;

private:
    // Logs the step; fails it when it is the failing one. ok receives the result.
    bool step(const char* name, Step which, bool& ok) {
        log.push_back(name);
        ok = failing_ != which;
        return ok;
    }

    Step failing_;
    uint8_t fill_;
    bool opened_ = false;
};

}  // namespace doziveda::testing
