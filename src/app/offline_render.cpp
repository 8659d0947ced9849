#include "app/offline_render.h"

#include <algorithm>
#include <vector>

#include "audio/block_renderer.h"
#include "audio/seeker.h"
#include "audio/snapshot.h"
#include "song/player.h"

namespace doziveda {

namespace {

constexpr uint32_t kChunkFrames = 16 * 256;  // a multiple of the slice length

// The range passes times, each pass from the snapshot of its start.
uint64_t renderLoop(Player& player, float outputVolume, const RenderSink& sink, const RenderPlan& plan) {
    Snapshot loopStart;
    loopStart.capture(*player.synth(), *player.eventList());
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.outputVolume = outputVolume;
    renderer.startPlayback();
    std::vector<int16_t> pcm(kChunkFrames * 2);
    std::vector<float> floats(sink.wantsFloat ? kChunkFrames * 2 : 0);
    const uint64_t passFrames = plan.loopTo - plan.loopFrom;
    const uint64_t total = passFrames * plan.passes;
    uint64_t done = 0;
    for (uint32_t pass = 0; pass < plan.passes; ++pass) {
        if (pass > 0) loopStart.restore(*player.synth(), *player.eventList());
        for (uint64_t passDone = 0; passDone < passFrames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkFrames, passFrames - passDone));
            renderer.render(pcm.data(), n, sink.wantsFloat ? floats.data() : nullptr);
            sink.write(pcm.data(), sink.wantsFloat ? floats.data() : nullptr, n);
            passDone += n;
            done += n;
            if (sink.progress) sink.progress(done, total);
        }
    }
    return done;
}

}  // namespace

uint64_t renderOffline(Player& player, const RenderLength& length, float outputVolume, const RenderSink& sink,
                       const RenderPlan& plan) {
    player.synth()->muteMask = plan.muteMask;
    const uint64_t start = plan.loop ? plan.loopFrom : plan.fromFrame;
    if (start > 0) {
        // One jump: checkpoints on the way would cost time and serve nothing.
        Seeker seeker(*player.synth(), *player.eventList(), uint32_t{1} << 30);
        seeker.seek(static_cast<uint32_t>(start));
    }
    if (plan.loop) return renderLoop(player, outputVolume, sink, plan);

    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.outputVolume = outputVolume;
    renderer.startPlayback();

    const EventList& events = *player.eventList();
    // Frames needed for the last event to be dispatched.
    const uint64_t eventFrames = events.count == 0 ? 0 : static_cast<uint64_t>(events.items[events.count - 1].time) + 1;
    const uint64_t total = length.automatic ? 0 : length.frames;

    std::vector<int16_t> pcm(kChunkFrames * 2);
    std::vector<float> floats(sink.wantsFloat ? kChunkFrames * 2 : 0);
    uint64_t done = 0;
    uint64_t silentRun = 0;
    for (;;) {
        uint32_t n = kChunkFrames;
        if (!length.automatic) {
            if (done >= total) break;
            if (total - done < n) n = static_cast<uint32_t>(total - done);
        }
        renderer.render(pcm.data(), n, sink.wantsFloat ? floats.data() : nullptr);
        uint32_t keep = n;
        bool finished = false;
        if (length.automatic) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t frame = start + done + i;
                silentRun = (pcm[2 * i] == 0 && pcm[2 * i + 1] == 0) ? silentRun + 1 : 0;
                if (frame + 1 < eventFrames) continue;
                if (silentRun >= kSilenceToEndFrames || frame + 1 >= eventFrames + kMaxTailFrames) {
                    keep = i + 1;
                    finished = true;
                    break;
                }
            }
        }
        sink.write(pcm.data(), sink.wantsFloat ? floats.data() : nullptr, keep);
        done += keep;
        if (sink.progress) sink.progress(done, total);
        if (finished) break;
    }
    return done;
}

}  // namespace doziveda
