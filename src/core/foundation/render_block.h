// RenderBlock: the descriptor handed down one render slice. Synth.render owns it and
// refills it for every slice; callees receive it by pointer or reference and keep
// nothing.
#pragma once

#include <cstdint>

namespace doziveda {

struct RandomGenerator;

// One slice is at most this many frames; every working buffer has this size.
inline constexpr uint32_t kSliceFrames = 256;
inline constexpr uint32_t kSampleRate = 44100;
inline constexpr float kInvSampleRate = 2.2675737e-05f;  // 1/44100 as a float

// Which code renders a slice. The reference path states each unit's arithmetic
// plainly, one sample and one value at a time; the fast path computes the same bits
// with SIMD lanes and loops chosen once per slice. Both are in every build and are
// chosen at run time, so the one can always be checked against the other.
enum class RenderPath : uint8_t { kReference = 0, kFast = 1 };

// The note a voice plays, as its oscillators read it: copied from the voice by the
// channel render before each voice's oscillators run (they never change it).
struct VoiceNote {
    int32_t note;
    float velocity;  // note-on velocity / 128
    uint8_t noteOnPending;
    uint8_t noteOffPending;
    uint8_t legato;
};

struct RenderBlock {
    VoiceNote voice;  // set by the channel render before each voice
    uint32_t frames;  // 1..256
    float* left;      // the slice's first frame in the left accumulation buffer
    float* right;
    RandomGenerator* random;  // the synthesiser's generator, for every draw in the slice
    RenderPath path;          // the synthesiser's choice, read once per slice
};

}  // namespace doziveda
