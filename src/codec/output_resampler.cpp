/*
 * Resamples the engine's 44100 Hz stereo float stream to the output rate through libsamplerate's
 * callback interface, or passes it through when the rates match. process() stores the caller's
 * source in source_ for the length of the call; libsamplerate then pulls engine frames through
 * readSource, which fills input_ one block at a time. The converter state and input_ are made once
 * in the constructor, so process() itself allocates nothing.
 */
#include "codec/output_resampler.h"

#include <samplerate.h>

#include <cstring>
#include <stdexcept>

namespace doziveda {

OutputResampler::OutputResampler(uint32_t outputRate, uint32_t maxBlockFrames, Converter converter)
    : outputRate_(outputRate), maxBlockFrames_(maxBlockFrames), ratio_(double(outputRate) / double(kEngineRate)) {
    if (maxBlockFrames == 0) throw std::invalid_argument("resampler block size must be at least 1 frame");
    // At the engine rate no converter or input buffer is made, so state_ stays null and process()
    // takes the pass-through branch.
    if (outputRate == kEngineRate) return;
    if (outputRate == 0 || !src_is_valid_ratio(ratio_)) {
        throw std::invalid_argument("cannot resample from 44100 Hz to " + std::to_string(outputRate) + " Hz");
    }
    // One block of interleaved stereo, allocated here so that readSource never has to allocate.
    input_ = std::make_unique<float[]>(size_t(maxBlockFrames) * kChannels);
    int error = 0;
    const int type = converter == Converter::best ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY;
    // this is handed over as the callback data that readSource casts back to the stage.
    state_ = src_callback_new(&OutputResampler::readSource, type, kChannels, &error, this);
    if (state_ == nullptr) throw std::runtime_error(std::string("resampler: ") + src_strerror(error));
}

OutputResampler::~OutputResampler() {
    if (state_ != nullptr) src_delete(state_);
}

void OutputResampler::process(float* out, uint32_t frames, EngineSource source) {
    if (state_ == nullptr) {
        // Pass-through: the source writes straight into out.
        uint32_t done = 0;
        while (done < frames) {
            uint32_t n = frames - done;
            // Blocks are capped at maxBlockFrames. For example, 1000 frames with a 256-frame
            // maximum are drawn as 256, 256, 256 and 232.
            if (n > maxBlockFrames_) n = maxBlockFrames_;
            source.call(source.context, out + size_t(done) * kChannels, n);
            done += n;
        }
        return;
    }
    // readSource reads source_ only from inside src_callback_read below. It is cleared afterwards
    // so that no stale source stays stored.
    source_ = source;
    // The source never ends, so libsamplerate keeps drawing from it until all frames
    // are made; a short count would mean a converter error, which a fixed ratio and
    // a valid state do not produce. Silence keeps the count exact regardless.
    const long made = src_callback_read(state_, ratio_, long(frames), out);
    if (made < long(frames)) {
        // A negative count (an error) zeroes the whole output. Otherwise only the frames from made
        // up to frames are zeroed.
        const long from = made < 0 ? 0 : made;
        std::memset(out + size_t(from) * kChannels, 0, size_t(long(frames) - from) * kChannels * sizeof(float));
    }
    source_ = {};
}

void OutputResampler::reset() {
    if (state_ != nullptr) src_reset(state_);
}

std::string OutputResampler::notice(uint32_t outputRate, const char* what) {
    if (outputRate == kEngineRate) return {};
    return std::string(what) + " runs at " + std::to_string(outputRate) + " Hz: resampling from " +
           std::to_string(kEngineRate) + " Hz (exact only at " + std::to_string(kEngineRate) + " Hz)";
}

long OutputResampler::readSource(void* self, float** data) {
    auto& stage = *static_cast<OutputResampler*>(self);
    // Each call asks the source for a full block and reports all of it, whatever the caller
    // requested.
    stage.source_.call(stage.source_.context, stage.input_.get(), stage.maxBlockFrames_);
    *data = stage.input_.get();
    return long(stage.maxBlockFrames_);
}

}  // namespace doziveda
