/*
 * Registers SamplePlayer's parameters and sets its defaults. Before each slice, prepare works out,
 * from loopMode, the loop bounds that applyLoop tests.
 */
#include "voice/sample_player.h"

#include "voice/note_frequency_table.h"

namespace doziveda {

void SamplePlayer::init() {
    beginParams();
    addFloatParam(rateScale);
    addIntParam(loopStart);
    addIntParam(loopEnd);
    addIntParam(loopMode);
    addIntParam(bankIndex);
    classTag = kTagSamplePlayer;
    // This makes the read increment exactly 1 at note 60's frequency: cycles per sample are
    // table[60]/44100, and rateScale times that is 1, so the data plays at its recorded speed.
    rateScale = 44100.0f / noteFrequencyTable[60];
    direction = 1.0f;
}

void SamplePlayer::prepare() {
    loopHigh = loopJump = static_cast<float>(static_cast<uint32_t>(length));
    if (loopMode == kLoopForward) {
        loopHigh = static_cast<float>(loopEnd);
        // integer difference, wrapping rather than overflowing on hostile values
        loopJump = static_cast<float>(
            static_cast<int32_t>(static_cast<uint32_t>(loopEnd) - static_cast<uint32_t>(loopStart)));
    }
    if (loopMode == kLoopPingPong) {
        loopHigh = static_cast<float>(loopEnd);
        loopLow = static_cast<float>(loopStart);
    }
}

}  // namespace doziveda
