// Synth relocation: the addresses a synthesiser's state holds, rewritten for another
// synthesiser of the same song. A synthesiser is plain data, copied as bytes by a
// Snapshot; its only pointers are
// - inside itself: each channel's keymap (into its patches), voice list head and
//   tail, note-to-voice table, and each voice's list links (into its voices);
// - into its Player's sample memory: each sample player's data, set on the channel's
//   patch templates at load and copied with a template into a voice.
// Two synthesisers loaded from the same song image with the same collection file
// have the same layout and the same samples at different addresses, so the bytes of
// one become the other's state once these pointers are moved: the first kind by the
// distance between the two synthesisers, the second by the template they came from.
#pragma once

#include "engine/synth.h"

namespace doziveda {

// The sample data every patch template of a synthesiser plays (bank, General MIDI
// and fixed player of both oscillators). These never change after load.
struct TemplateSamples {
    static constexpr int kPlayers = 3;
    const float* data[Synth::kChannels][Channel::kPatches][2][kPlayers];

    void read(const Synth& synth);
};

// synth holds the bytes of from (a synthesiser of the same song, at another
// address); own is what synth's templates held before. Rewrites every pointer so
// that synth plays on as from would have. A voice's sample pointer that no template
// of from holds cannot be placed and becomes null (the voice's sample is silent).
// Allocation-free.
void relocate(Synth& synth, const Synth* from, const TemplateSamples& own);

}  // namespace doziveda
