// Songs for end-to-end tests, built in code with the song writer, and a renderer
// that plays an image from the start as the program would.
#pragma once

#include <cstdint>
#include <vector>

#include "authoring/song_writer.h"
#include "song/player.h"

namespace doziveda::fixtures {

// A writer with one playable channel: enabled, four voices, centre pan, volume 1,
// level 0.8; every octave plays patch 0, whose oscillator 0 is a plain saw (one
// sub-oscillator, no filter) at level 0.5 with an instant attack, a decay to 0.6
// and the fastest release (under 0.15 s). Oscillator 1, the effects and the other
// channels stay off. No events.
SongWriter sawSong(int channel = 0);

// Loads image and renders frames of interleaved 16-bit stereo from the start of
// playback. floatOut, when given, receives the synthesiser's float output too.
std::vector<int16_t> renderImage(const std::vector<uint8_t>& image, uint32_t frames,
                                 const LoadEnvironment& environment = {}, std::vector<float>* floatOut = nullptr);

}  // namespace doziveda::fixtures
