// Temporary entry point: render a song image to raw 16-bit stereo.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio/block_renderer.h"
#include "audio/gm_file.h"
#include "audio/sndfile_codec.h"
#include "song/player.h"
#include "song/song_error.h"

int main(int argc, char** argv) {
    using namespace doziveda;
    CLI::App app{"doziveda"};
    app.require_subcommand(1);
    auto* render = app.add_subcommand("render", "render a song");
    std::string song, out, gm;
    uint64_t frames = 44100;
    render->add_option("song", song)->required();
    render->add_option("-o", out)->required();
    render->add_option("--frames", frames);
    render->add_option("--gm", gm);
    CLI11_PARSE(app, argc, argv);
    try {
        std::ifstream in(song, std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SndfileCodec codec;
        GmFile gmFile(gm);
        Player player;
        player.load(image.data(), image.size(), {&codec, &gmFile});
        BlockRenderer renderer;
        renderer.synth = player.synth();
        renderer.events = player.eventList();
        renderer.startPlayback();
        std::vector<int16_t> pcm(frames * 2);
        renderer.render(pcm.data(), static_cast<uint32_t>(frames));
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    } catch (const SongError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
