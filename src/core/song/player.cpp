/*
 * Loads a song into a fresh synthesiser and event list and checks the loaded values before
 * anything indexes with them. load consumes the stream table in the fixed order its readers
 * expect, so reordering the decode and parameter calls would read the wrong bytes.
 * validateStructure runs after the parameter read, so the values are bounded before keymaps are
 * built and samples attached.
 */
#include "song/player.h"

#include <string>

#include "song/song_error.h"

namespace doziveda {

void Player::load(const uint8_t* image, size_t imageSize, const LoadEnvironment& environment) {
    warnings_.clear();
    streams_.build(image, imageSize);
    // A new synthesiser replaces any earlier one; its fields are the targets that params_
    // registers below.
    synth_ = makeSynth();
    eventList_ = std::make_unique<EventList>();
    eventList_->decode(streams_);
    sampleBank_.decode(streams_, environment.codec, warnings_);
    gm_.load(environment.gm);
    params_.registerSynth(*synth_);
    params_.readInts(streams_);
    params_.readFloats(streams_);
    validateStructure();
    for (int c = 0; c < Synth::kChannels; ++c) {
        Channel& channel = synth_->channels[c];
        channel.buildKeymap();
        for (int p = 0; p < Channel::kPatches; ++p) {
            for (int o = 0; o < 2; ++o) {
                const std::string where = "channel " + std::to_string(c) + " patch " + std::to_string(p) +
                                          " oscillator " + std::to_string(o);
                attachSamples(channel.patches[p].oscillators[o], sampleBank_, gm_, environment.gm, gmStore_, where);
            }
        }
    }
    // Voices are reset last, once every template has its samples.
    synth_->resetVoices();
}

// Values the object tree cannot hold: a voice count beyond the eight voices, or an
// octave naming a patch that does not exist (octave 11 holds no note and is ignored).
void Player::validateStructure() {
    for (int c = 0; c < Synth::kChannels; ++c) {
        const Channel& channel = synth_->channels[c];
        // Zero is accepted, and kVoices itself is the upper bound.
        if (channel.polyphony < 0 || channel.polyphony > Channel::kVoices) {
            throw SongError("channel " + std::to_string(c) + ": polyphony " + std::to_string(channel.polyphony) +
                            " is outside 0 to 8");
        }
        for (int k = 0; k < Channel::kOctaves - 1; ++k) {
            const int32_t patch = channel.octavePatch[k];
            if (patch < 0 || patch >= Channel::kPatches) {
                throw SongError("channel " + std::to_string(c) + ": octave " + std::to_string(k) + " names patch " +
                                std::to_string(patch) + ", outside 0 to 7");
            }
        }
    }
}

}  // namespace doziveda
