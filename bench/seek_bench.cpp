// Seeking in the built-in song: the memory its checkpoints take at one per five
// seconds, and the time of a jump to the song's end with and without them; the
// checkpoints made ahead (their memory, the processor time of the whole song) and a
// jump to 2:00 from them: onto the song's own 2:00 and, the worst case, to the slice
// before the next checkpoint.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/checkpoints_ahead.h"
#include "loading/builtin_song.h"
#include "loading/loaded_song.h"
#include "loading/song_source.h"
#include "render/seeker.h"
#include "render/snapshot.h"
#include "song/player.h"

namespace doziveda {
namespace {

struct BuiltinSong {
    BuiltinSong() : image(builtinSongImage()) { player.load(image.data(), image.size(), {}); }
    // The slice that holds the last event.
    uint32_t endFrame() {
        const EventList& events = *player.eventList();
        const uint32_t last = static_cast<uint32_t>(events.items[events.count - 1].time);
        return last - last % kSliceFrames;
    }
    std::vector<uint8_t> image;
    Player player;
};

void reportCheckpoints(benchmark::State& state, const Seeker& seeker) {
    state.counters["checkpoints"] = static_cast<double>(seeker.checkpointCount());
    state.counters["memory_MiB"] = static_cast<double>(seeker.memoryBytes()) / (1 << 20);
    state.counters["per_checkpoint_KiB"] =
        static_cast<double>(seeker.memoryBytes()) / static_cast<double>(seeker.checkpointCount()) / 1024.0;
    state.counters["synth_KiB"] = static_cast<double>(sizeof(Synth)) / 1024.0;
}

// A first jump: everything from the start renders silently (taking checkpoints).
void BM_SeekToEndFromScratch(benchmark::State& state) {
    BuiltinSong song;
    const uint32_t end = song.endFrame();
    for (auto _ : state) {
        state.PauseTiming();
        BuiltinSong fresh;
        state.ResumeTiming();
        Seeker seeker(*fresh.player.synth(), *fresh.player.eventList());
        benchmark::DoNotOptimize(seeker.seek(end));
        state.PauseTiming();
        reportCheckpoints(state, seeker);
        state.ResumeTiming();
    }
    state.counters["song_s"] = static_cast<double>(end) / kSampleRate;
}
BENCHMARK(BM_SeekToEndFromScratch)->Unit(benchmark::kMillisecond)->Iterations(3);

// A later jump from the start: the last checkpoint is restored and at most five
// seconds render.
void BM_SeekToEndWithCheckpoints(benchmark::State& state) {
    BuiltinSong song;
    const uint32_t end = song.endFrame();
    Seeker seeker(*song.player.synth(), *song.player.eventList());
    seeker.seek(end);
    for (auto _ : state) {
        state.PauseTiming();
        seeker.seek(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(seeker.seek(end));
    }
    reportCheckpoints(state, seeker);
}
BENCHMARK(BM_SeekToEndWithCheckpoints)->Unit(benchmark::kMillisecond);

// Capturing and restoring one checkpoint in the middle of the song.
void BM_SnapshotCaptureRestore(benchmark::State& state) {
    BuiltinSong song;
    Seeker seeker(*song.player.synth(), *song.player.eventList(), 1u << 30);
    seeker.seek(song.endFrame() / 2);
    Snapshot snapshot;
    for (auto _ : state) {
        snapshot.capture(*song.player.synth(), *song.player.eventList());
        snapshot.restore(*song.player.synth(), *song.player.eventList());
    }
    state.counters["snapshot_KiB"] = static_cast<double>(snapshot.bytes()) / 1024.0;
}
BENCHMARK(BM_SnapshotCaptureRestore)->Unit(benchmark::kMillisecond);

// The checkpoints made ahead for the built-in song, made once for every benchmark.
CheckpointsAhead& builtinAhead() {
    static CheckpointsAhead* ahead = [] {
        auto* made = new CheckpointsAhead([] { return loadSong(readSongInput({}), {}); }, 0);
        made->waitDone();
        return made;
    }();
    return *ahead;
}

void reportAhead(benchmark::State& state) {
    const CheckpointsAhead::Progress made = builtinAhead().progress();
    state.counters["ahead_checkpoints"] = static_cast<double>(made.checkpoints);
    state.counters["ahead_MiB"] = static_cast<double>(made.memoryBytes) / (1 << 20);
    state.counters["ahead_spacing_s"] = static_cast<double>(made.spacingFrames) / kSampleRate;
    state.counters["ahead_whole_song_cpu_s"] = made.cpuSeconds;
    state.counters["ahead_song_s"] = static_cast<double>(made.reached) / kSampleRate;
}

void jumpAhead(benchmark::State& state, uint32_t target) {
    const CheckpointsAhead& ahead = builtinAhead();
    std::unique_ptr<LoadedSong> song = loadSong(readSongInput({}), {});
    Seeker seeker(*song->player.synth(), *song->player.eventList());
    seeker.setCheckpointSource([&ahead](uint32_t frame) { return ahead.latest(frame, 0); });
    for (auto _ : state) {
        state.PauseTiming();
        seeker.seek(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(seeker.seek(target));
    }
    reportAhead(state);
}

void BM_JumpTo2MinutesFromCheckpointsAhead(benchmark::State& state) {
    jumpAhead(state, 120 * kSampleRate);
}
BENCHMARK(BM_JumpTo2MinutesFromCheckpointsAhead)->Unit(benchmark::kMillisecond);

void BM_JumpAt2MinutesWorstCase(benchmark::State& state) {
    const uint32_t spacing = builtinAhead().progress().spacingFrames;
    const uint32_t next = (120 * kSampleRate / spacing + 1) * spacing;
    jumpAhead(state, next - kSliceFrames);
}
BENCHMARK(BM_JumpAt2MinutesWorstCase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace doziveda
