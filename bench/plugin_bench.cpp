// The LV2 instrument's cost, loaded by liblilv from the built bundle: run() per block
// of 64 and of 1024 frames with a held note on each of the default song's sixteen
// instruments, against the offline render of the same song and notes per frame; and
// its relocates on the built-in song under the instrument's checkpoint cap (64 MiB):
// the first jump to the song's end and the worst later one (CPU time).
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "loading/builtin_song.h"
#include "loading/song_source.h"
#include "plugin/lv2_test_host.h"
#include "render/block_renderer.h"
#include "render/seeker.h"
#include "song/player.h"

namespace doziveda {
namespace {

constexpr uint64_t kCheckpointCap = uint64_t{64} << 20;  // the instrument's per-instance cap

// This thread's CPU time in seconds (the machine may be busy: wall time says less).
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A held note on every MIDI channel (each plays the default song's instrument).
void holdNotes(testing::TestHost& host) {
    for (uint8_t channel = 0; channel < 16; ++channel) host.midi(0, static_cast<uint8_t>(0x90 | channel), 60, 100);
}

void BM_PluginRun(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    testing::TestHost host;
    if (!host.ok()) {
        state.SkipWithError("the bundle is not on LV2_PATH");
        return;
    }
    holdNotes(host);
    host.run(frames);
    for (auto _ : state) host.run(frames);
    state.SetItemsProcessed(state.iterations() * frames);  // items: frames
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluginRun)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The same song and notes, rendered offline (compiled from the bundle's default song
// text with the notes written into it).
void BM_OfflineRenderSameNotes(benchmark::State& state) {
    std::ifstream in(std::filesystem::path(DOZIVEDA_LV2_BUNDLE) / "songs" / "default.toml");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = text.find("use = "); at != std::string::npos; at = text.find("use = ", at + 1)) {
        const size_t end = text.find('\n', at);
        text.insert(end + 1, "notes = [[0, 2000000, 60, 100]]\n");  // held about 35 minutes
    }
    SongCompileOptions options;
    options.presetDirs.push_back((std::filesystem::path(DOZIVEDA_LV2_BUNDLE) / "presets").string());
    const CompiledSong song = compileSongText(text, "bench.toml", options);
    Player player;
    player.load(song.image.data(), song.image.size(), {});
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    std::vector<int16_t> pcm(2 * 1024);
    std::vector<float> floats(2 * 1024);
    for (auto _ : state) renderer.render(pcm.data(), 1024, floats.data());
    state.SetItemsProcessed(state.iterations() * 1024);
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * 1024), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OfflineRenderSameNotes)->Unit(benchmark::kMicrosecond);

// Relocates on the built-in song with the instrument's cap: the first jump renders
// from the start; once the song has been walked, the worst jump renders from one
// checkpoint to just before the next. Argument: the host position in seconds (0:
// the song's last event), past the song's end included (a long session).
void BM_RelocateBuiltinSong(benchmark::State& state) {
    const std::vector<uint8_t> image = builtinSongImage();
    for (auto _ : state) {
        Player player;
        player.load(image.data(), image.size(), {});
        Seeker seeker(*player.synth(), *player.eventList(), Seeker::kDefaultIntervalFrames, kCheckpointCap);
        const EventList& events = *player.eventList();
        const uint32_t last = state.range(0) > 0 ? static_cast<uint32_t>(state.range(0) * 44100)
                                                  : static_cast<uint32_t>(events.items[events.count - 1].time);
        double t0 = cpuSeconds();
        seeker.seek(last);
        const double first = cpuSeconds() - t0;
        const uint32_t interval = seeker.intervalFrames();
        const uint32_t worstTarget = (last / interval) * interval - kSliceFrames;  // just before a checkpoint
        seeker.forgetPosition();
        t0 = cpuSeconds();
        seeker.seek(worstTarget);
        const double worst = cpuSeconds() - t0;
        state.counters["first_jump_s"] = first;
        state.counters["worst_later_jump_s"] = worst;
        state.counters["interval_s"] = double(interval) / 44100.0;
        state.counters["checkpoints"] = double(seeker.checkpointCount());
        state.counters["checkpoint_MiB"] = double(seeker.memoryBytes()) / (1 << 20);
        state.counters["position_s"] = double(last) / 44100.0;
    }
}
BENCHMARK(BM_RelocateBuiltinSong)->Arg(0)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace doziveda

int main(int argc, char** argv) {
    // The built bundle and LV2's own bundles (lv2-dev), unless LV2_PATH says otherwise.
    setenv("LV2_PATH", DOZIVEDA_LV2_PATH, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
