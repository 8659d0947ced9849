/*
 * Registers a patch's two oscillators as children, then its two ints, and tags it as a patch.
 */
#include "engine/patch.h"

namespace doziveda {

void Patch::init() {
    beginParams();
    oscillators[0].init();
    oscillators[1].init();
    addChild(oscillators[0]);
    addChild(oscillators[1]);
    addIntParam(extraParam0);
    addIntParam(extraParam1);
    classTag = kTagPatch;
}

}  // namespace doziveda
