// OutputResampler: the stage between the engine and an output that does not run at
// 44100 Hz (a sound device, a sound server or a host at 48000 Hz, say). It draws the
// engine's interleaved stereo float output at 44100 Hz from a source and delivers
// exactly as many frames at the output rate as the caller asks for, through one of
// libsamplerate's sinc converters: the best for offline use, the medium one for
// real-time outputs (measured: about a quarter of the best one's cost, see
// docs/sample-rate.md). At 44100 Hz it is a pass-through that hands the source's
// samples on unchanged, bit for bit.
//
// The stage sits after the master section, the output volume and the clip (see
// toOutputFloat) and before the conversion to 16-bit. Everything it needs is
// allocated at construction; process() neither allocates nor locks, so the render
// thread or a device callback can run it. One thread uses a stage at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/render_block.h"

struct SRC_STATE_tag;

namespace doziveda {

// One float sample of the engine's output as it enters the stage: volume, clip to
// -1..1, NaN as 0. It is toPcm16 without the scaling, so toPcm16(toOutputFloat(s, v),
// 1.0f) == toPcm16(s, v) for every s and v: at 44100 Hz the path through the stage
// gives the same 16-bit samples as the direct one.
inline float toOutputFloat(float sample, float volume) {
    float x = sample * volume;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    if (x != x) return 0.0f;
    return x;
}

// Where the stage draws engine-rate frames from: fills frames interleaved stereo
// float frames at dst. It is an endless stream (silence while nothing plays).
struct EngineSource {
    void (*call)(void* context, float* dst, uint32_t frames) = nullptr;
    void* context = nullptr;
};

class OutputResampler {
public:
    static constexpr uint32_t kEngineRate = kSampleRate;
    static constexpr int kChannels = 2;

    // libsamplerate's SRC_SINC_BEST_QUALITY, or SRC_SINC_MEDIUM_QUALITY for a
    // real-time output (a sound device, a JACK period).
    enum class Converter { best, realTime };

    // outputRate in Hz; maxBlockFrames is the largest block drawn from the source at
    // once, and so the most engine frames the stage holds read ahead of its output.
    // Throws std::invalid_argument for a rate libsamplerate cannot convert to
    // (outside 44100/256 .. 44100x256 Hz) or a zero block size, and
    // std::runtime_error when the converter cannot be made.
    OutputResampler(uint32_t outputRate, uint32_t maxBlockFrames, Converter converter = Converter::best);
    ~OutputResampler();

    // Fills out with exactly frames interleaved stereo frames at the output rate,
    // calling source as often as it needs to (in blocks of at most maxBlockFrames).
    // Allocation-free and lock-free.
    void process(float* out, uint32_t frames, EngineSource source);

    // Forgets the stream so far (held input and the converter's history), as when
    // playback restarts from another place. Allocation-free.
    void reset();

    bool passThrough() const { return state_ == nullptr; }
    uint32_t outputRate() const { return outputRate_; }
    uint32_t maxBlockFrames() const { return maxBlockFrames_; }

    // The one line that tells the user the output is resampled, e.g. "output device
    // runs at 48000 Hz: resampling from 44100 Hz (exact only at 44100 Hz)"; empty at
    // 44100 Hz. what names the output ("output device", "JACK server", "host").
    static std::string notice(uint32_t outputRate, const char* what = "output device");

    OutputResampler(const OutputResampler&) = delete;
    OutputResampler& operator=(const OutputResampler&) = delete;

private:
    // libsamplerate's callback: draws the next block from the current source.
    static long readSource(void* self, float** data);

    uint32_t outputRate_;
    uint32_t maxBlockFrames_;
    double ratio_;                    // output frames per engine frame
    std::unique_ptr<float[]> input_;  // one block from the source, interleaved
    SRC_STATE_tag* state_ = nullptr;  // null for the pass-through
    EngineSource source_;             // the source of the process() call under way
};

}  // namespace doziveda
