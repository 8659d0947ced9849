// A render program built from the same engine sources without optimisation, so a
// test can check that optimisation does not change a single output byte.
// Usage: unoptimised_render SONG GM FRAMES OUT.raw   (GM may be "-" for none)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "render/block_renderer.h"
#include "song/player.h"
#include "song/song_error.h"

int main(int argc, char** argv) {
    using namespace doziveda;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SONG GM FRAMES OUT.raw\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SndfileCodec codec;
    GmFile gm(std::string(argv[2]) == "-" ? "" : argv[2]);
    Player player;
    try {
        player.load(image.data(), image.size(), {&codec, &gm});
    } catch (const SongError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    renderer.render(pcm.data(), frames);
    std::ofstream out(argv[4], std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return out ? 0 : 1;
}
