// The two render paths timed on whole songs, in one run: the built-in song whole,
// the densest reference songs (their first 3 s ten times over, 30 s each) and the
// stress song (bench/songs/stress.toml) whole. For each: the seconds of sound, the
// CPU time of the reference and the fast path, their ratio, the fast path's share
// of one core when the song plays in real time, and whether the two rendered the
// same bytes. CPU time of this process, so other load on the machine counts little;
// a benchmark, not a test: nothing checks the figures.
//
// Usage: doziveda_path_speed [REFERENCE_FOLDER]   (default: ../shared/conformance
// beside the checkout; songs that are missing are left out)
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/song_compiler.h"
#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "codec/song_end.h"
#include "loading/builtin_song.h"
#include "render/block_renderer.h"
#include "song/player.h"

namespace {

using namespace doziveda;
namespace fs = std::filesystem;

constexpr uint32_t kBlock = 64 * kSliceFrames;

struct Song {
    std::string name;
    std::vector<uint8_t> image;
    std::string gmPath;  // empty: none
    uint32_t passFrames;  // 0: the whole song as `render` ends it
    int passes;
};

struct Timing {
    double seconds = 0.0;  // of sound
    double cpu = 0.0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the 16-bit output
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Timing run(const Song& song, RenderPath path) {
    Timing timing;
    SndfileCodec codec;
    GmFile gm(song.gmPath);
    std::vector<int16_t> pcm(2 * kBlock);
    for (int pass = 0; pass < song.passes; ++pass) {
        Player player;
        player.load(song.image.data(), song.image.size(), {&codec, song.gmPath.empty() ? nullptr : &gm});
        player.synth()->renderPath = path;
        BlockRenderer renderer;
        renderer.synth = player.synth();
        renderer.events = player.eventList();
        renderer.startPlayback();
        SongEnd end(*player.eventList());
        uint64_t frames = 0;
        const double start = cpuSeconds();
        while (true) {
            uint32_t n = kBlock;
            if (song.passFrames != 0) {
                if (frames >= song.passFrames) break;
                n = static_cast<uint32_t>(std::min<uint64_t>(kBlock, song.passFrames - frames));
            }
            renderer.render(pcm.data(), n);
            const uint32_t kept = song.passFrames != 0 ? n : end.feed(pcm.data(), n);
            for (uint32_t i = 0; i < 2 * kept; ++i) {
                timing.hash = (timing.hash ^ static_cast<uint16_t>(pcm[i])) * 1099511628211ull;
            }
            frames += kept;
            if (kept < n) break;
        }
        timing.cpu += cpuSeconds() - start;
        timing.seconds += static_cast<double>(frames) / kSampleRate;
    }
    return timing;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path source = DOZIVEDA_SOURCE_DIR;
    const fs::path references = argc > 1 ? fs::path(argv[1]) : source / "../shared/conformance";
    std::vector<Song> songs;
    songs.push_back({"built-in song, whole", builtinSongImage(), "", 0, 1});
    // The densest of the reference songs, by CPU time per second of their first 3 s.
    for (const char* name : {"case-13", "case-03", "case-02"}) {
        const fs::path bin = references / (std::string(name) + ".bin");
        if (!fs::exists(bin)) continue;
        songs.push_back({std::string(name) + ", 3 s x 10", readFile(bin),
                         (references / (std::string(name) + ".gm")).string(), 3 * 44100, 10});
    }
    const std::string stressGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (fs::exists(stressGm)) {
        songs.push_back({"stress song, whole", compileSongFile((source / "bench/songs/stress.toml").string()).image,
                         stressGm, 0, 1});
    } else {
        std::printf("stress song left out: %s is missing\n", stressGm.c_str());
    }

    std::printf("%-22s %8s %12s %8s %7s %14s %s\n", "song", "sound s", "reference s", "fast s", "ratio",
                "core share", "same bytes");
    for (const Song& song : songs) {
        const Timing reference = run(song, RenderPath::kReference);
        const Timing fast = run(song, RenderPath::kFast);
        std::printf("%-22s %8.1f %12.2f %8.2f %6.2fx %6.1f%% -> %4.1f%% %s\n", song.name.c_str(), fast.seconds,
                    reference.cpu, fast.cpu, reference.cpu / fast.cpu, 100.0 * reference.cpu / reference.seconds,
                    100.0 * fast.cpu / fast.seconds, reference.hash == fast.hash ? "yes" : "NO");
        std::fflush(stdout);
    }
    return 0;
}
