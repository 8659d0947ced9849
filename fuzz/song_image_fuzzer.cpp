// Song images from outside: the loader with the platform codec and a General MIDI
// collection file, then a few thousand frames of playback (a hostile song is played,
// not only parsed). The decompiler, which reads images its own way, has a harness of
// its own (song_decompile_fuzzer.cpp).
//
// The collection file holds the input itself, so GM-sample oscillators attach to
// whatever bytes their offsets and lengths point at. A SongError is the expected
// answer to a bad image; anything else that escapes is a finding.
#include <cstdint>
#include <vector>

#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "fuzz_support.h"
#include "render/block_renderer.h"
#include "song/player.h"
#include "song/song_error.h"

namespace {

constexpr uint32_t kRequests[] = {1000, 256, 2840};  // 4096 frames, slices cut three ways

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    const std::vector<uint8_t> image(data, data + size);
    const auto gmPath = fuzz::scratchFolder() / "collection.sf2";
    fuzz::writeFile(gmPath, image);

    SndfileCodec codec;
    GmFile gm(gmPath.string());
    Player player;
    try {
        player.load(image.data(), image.size(), {&codec, &gm});
    } catch (const SongError&) {
        return 0;
    }
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    std::vector<int16_t> out;
    std::vector<float> floats;
    for (uint32_t frames : kRequests) {
        out.resize(size_t(frames) * 2);
        floats.resize(size_t(frames) * 2);
        renderer.render(out.data(), frames, floats.data());
    }
    return 0;
}
