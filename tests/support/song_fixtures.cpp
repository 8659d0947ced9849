/*
 * Builds test songs and renders them the way playback does. sawSong fills one channel of a fresh
 * writer; renderImage loads an image into a Player, points a BlockRenderer at that player's
 * synthesiser and event list, starts playback and renders the requested frames in one call.
 */
#include "support/song_fixtures.h"

#include "render/block_renderer.h"
#include "voice/oscillator.h"

namespace doziveda::fixtures {

SongWriter sawSong(int channel) {
    SongWriter song;
    Channel& c = song.synth().channels[channel];
    c.enabled = 1;
    c.polyphony = 4;
    c.pan = 0.5f;
    c.volume = 1.0f;
    c.level = 0.8f;
    Oscillator& saw = c.patches[0].oscillators[0];
    saw.flags = kFlagEnabled;
    saw.waveform = 2;  // Saw shape in the sub-oscillator mix
    saw.level = 0.5f;
    saw.attack = 1.0f;  // above 0.9: full level after one sample
    saw.decay = 0.5f;
    saw.sustain = 0.6f;
    saw.release = 1.0f;
    return song;
}

std::vector<int16_t> renderImage(const std::vector<uint8_t>& image, uint32_t frames, const LoadEnvironment& environment,
                                 std::vector<float>* floatOut) {
    Player player;
    player.load(image.data(), image.size(), environment);
    BlockRenderer renderer;
    // The renderer reads the player's state, so the player must outlive the render call.
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    // Two samples per frame (interleaved stereo), e.g. 48000 frames give 96000 samples; widening
    // first keeps the product from wrapping at 32 bits.
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    if (floatOut != nullptr) floatOut->assign(static_cast<size_t>(frames) * 2, 0.0f);
    renderer.render(pcm.data(), frames, floatOut != nullptr ? floatOut->data() : nullptr);
    return pcm;
}

}  // namespace doziveda::fixtures
