/*
 * Rewrites the pointers of a synthesiser that holds another synthesiser's bytes so that it plays
 * on in its own place. TemplateSamples::read must record the target's template sample pointers
 * before the copied bytes overwrite them. relocate then pairs each template position's copied
 * pointer with the recorded one and gives the templates their own pointers back. It moves every
 * keymap and voice-list pointer by the distance between the two synthesisers, and maps each
 * voice's sample pointers through those pairs.
 */
#include "render/synth_relocation.h"

#include <array>
#include <cstdint>

namespace doziveda {

namespace {

// Order matters: position k here is index k of TemplateSamples::data (bank, General MIDI, fixed).
std::array<SamplePlayer*, TemplateSamples::kPlayers> playersOf(Oscillator& oscillator) {
    return {&oscillator.bankPlayer, &oscillator.gmPlayer, &oscillator.fixedPlayer};
}

// A pointer into from's bytes, moved by the same distance into synth's.
template <class T>
T* moved(T* p, uintptr_t fromBegin, uintptr_t toBegin) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    // Only pointers inside from's bytes move; null pointers and sample pointers pass through
    // unchanged. With from at 1000, synth at 5000 and p at 1040, the result is 5040.
    if (p == nullptr || at < fromBegin || at - fromBegin >= sizeof(Synth)) return p;
    return reinterpret_cast<T*>(at - fromBegin + toBegin);
}

}  // namespace

void TemplateSamples::read(const Synth& synth) {
    for (int c = 0; c < Synth::kChannels; ++c) {
        for (int p = 0; p < Channel::kPatches; ++p) {
            for (int o = 0; o < 2; ++o) {
                const Oscillator& oscillator = synth.channels[c].patches[p].oscillators[o];
                data[c][p][o][0] = oscillator.bankPlayer.data;
                data[c][p][o][1] = oscillator.gmPlayer.data;
                data[c][p][o][2] = oscillator.fixedPlayer.data;
            }
        }
    }
}

void relocate(Synth& synth, const Synth* from, const TemplateSamples& own) {
    const auto fromBegin = reinterpret_cast<uintptr_t>(from);
    const auto toBegin = reinterpret_cast<uintptr_t>(&synth);
    // The sample pointers of from's templates (now in synth's bytes) and synth's own,
    // position for position; the templates get their own back.
    constexpr int kTemplatePlayers = Synth::kChannels * Channel::kPatches * 2 * TemplateSamples::kPlayers;
    // Stack arrays keep the call allocation-free. pairs counts only the non-null template players,
    // so a null copied pointer is never matched.
    const float* fromData[kTemplatePlayers];
    const float* ownData[kTemplatePlayers];
    int pairs = 0;
    for (int c = 0; c < Synth::kChannels; ++c) {
        for (int p = 0; p < Channel::kPatches; ++p) {
            for (int o = 0; o < 2; ++o) {
                const auto players = playersOf(synth.channels[c].patches[p].oscillators[o]);
                for (int k = 0; k < TemplateSamples::kPlayers; ++k) {
                    if (players[k]->data != nullptr) {
                        fromData[pairs] = players[k]->data;
                        ownData[pairs] = own.data[c][p][o][k];
                        ++pairs;
                    }
                    // Every template player gets its own pointer back, null ones included.
                    players[k]->data = own.data[c][p][o][k];
                }
            }
        }
    }
    const auto place = [&](const float* data) -> const float* {
        if (data == nullptr) return nullptr;
        for (int i = 0; i < pairs; ++i) {
            // The first pair whose copied pointer matches wins; a pointer not found gives null.
            if (fromData[i] == data) return ownData[i];
        }
        return nullptr;
    };
    for (Channel& channel : synth.channels) {
        for (Patch*& patch : channel.keymap) patch = moved(patch, fromBegin, toBegin);
        for (Voice*& voice : channel.noteVoice) voice = moved(voice, fromBegin, toBegin);
        channel.voiceHead = moved(channel.voiceHead, fromBegin, toBegin);
        channel.voiceTail = moved(channel.voiceTail, fromBegin, toBegin);
        for (Voice& voice : channel.voices) {
            voice.nextVoice = moved(voice.nextVoice, fromBegin, toBegin);
            voice.prevVoice = moved(voice.prevVoice, fromBegin, toBegin);
            for (Oscillator& oscillator : voice.patch.oscillators) {
                // Voice sample pointers lie outside the synthesiser, so they are mapped by
                // template rather than moved by distance.
                for (SamplePlayer* player : playersOf(oscillator)) player->data = place(player->data);
            }
        }
    }
}

}  // namespace doziveda
