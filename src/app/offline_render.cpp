#include "app/offline_render.h"

#include <algorithm>
#include <vector>

#include "app/cli.h"
#include "app/listening_options.h"
#include "authoring/text_format.h"
#include "codec/song_end.h"
#include "engine/synth.h"
#include "foundation/render_block.h"
#include "render/block_renderer.h"
#include "render/seeker.h"
#include "render/snapshot.h"
#include "song/player.h"

namespace doziveda {

namespace {

constexpr uint32_t kChunkFrames = 16 * 256;  // a multiple of the slice length

// Renders n frames as 16-bit and as floats. The float output leaves the engine
// before the volume; a volume of 1 leaves it as it is, bit for bit.
void renderFloatsWithVolume(BlockRenderer& renderer, int16_t* pcm, float* floats, uint32_t n, float outputVolume) {
    renderer.render(pcm, n, floats);
    if (outputVolume != 1.0f) {
        for (uint32_t i = 0; i < 2 * n; ++i) floats[i] *= outputVolume;
    }
}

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
    std::vector<float> floats(kChunkFrames * 2);
    const uint64_t passFrames = plan.loopTo - plan.loopFrom;
    const uint64_t total = passFrames * plan.passes;
    uint64_t done = 0;
    for (uint32_t pass = 0; pass < plan.passes; ++pass) {
        if (pass > 0) loopStart.restore(*player.synth(), *player.eventList());
        for (uint64_t passDone = 0; passDone < passFrames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkFrames, passFrames - passDone));
            renderFloatsWithVolume(renderer, pcm.data(), floats.data(), n, outputVolume);
            sink.write(pcm.data(), floats.data(), n);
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

    SongEnd songEnd(*player.eventList());
    songEnd.jumpTo(start);  // a render from a later frame judges the end from there
    const EventList& events = *player.eventList();
    const uint64_t lastEventFrame = events.count == 0 ? 0 : static_cast<uint32_t>(events.items[events.count - 1].time);
    const uint64_t eventsLeft = lastEventFrame > start ? lastEventFrame - start : 0;  // frames of this render

    std::vector<int16_t> pcm(kChunkFrames * 2);
    std::vector<float> floats(kChunkFrames * 2);
    uint64_t done = 0;
    for (;;) {
        uint32_t n = kChunkFrames;
        uint32_t wanted = n;
        if (!length.automatic) {
            if (done >= length.frames) break;
            if (length.frames - done < n) n = wanted = static_cast<uint32_t>(length.frames - done);
            // From a later start the last slice is rendered whole and cut, so that the
            // render equals the render from time 0 to its last frame. From time 0 the
            // render is one block-renderer call's slicing, its last slice short, as the
            // reference renders are made.
            if (start > 0) n = (n + kSliceFrames - 1) / kSliceFrames * kSliceFrames;
        }
        renderFloatsWithVolume(renderer, pcm.data(), floats.data(), n, outputVolume);
        const uint32_t keep = length.automatic ? songEnd.feed(pcm.data(), n) : wanted;
        sink.write(pcm.data(), floats.data(), keep);
        done += keep;
        if (sink.progress) {
            uint64_t total = length.frames;
            if (length.automatic) total = done < eventsLeft ? eventsLeft : 0;
            sink.progress(done, total);
        }
        if (length.automatic && songEnd.end() != SongEnd::kNotYet) break;
    }
    return done;
}

uint64_t wholeRenderEndBefore(Player& player, uint64_t frame, uint32_t muteMask, float outputVolume) {
    Synth& synth = *player.synth();
    EventList& events = *player.eventList();
    SongEnd songEnd(events);
    // The song lasts at least to its last event.
    if (frame < songEnd.eventFrames()) return SongEnd::kNotYet;
    Snapshot start;
    start.capture(synth, events);
    const uint32_t listenersMask = synth.muteMask;
    synth.muteMask = muteMask;
    BlockRenderer renderer;
    renderer.synth = &synth;
    renderer.events = &events;
    renderer.outputVolume = outputVolume;
    renderer.startPlayback();
    // Whole chunks of slices from time 0, as a whole render's slicing has them; the
    // frames past frame in the last chunk change nothing of an end before it.
    std::vector<int16_t> pcm(kChunkFrames * 2);
    for (uint64_t done = 0; done < frame && songEnd.end() == SongEnd::kNotYet; done += kChunkFrames) {
        renderer.render(pcm.data(), kChunkFrames);
        songEnd.feed(pcm.data(), kChunkFrames);
    }
    start.restore(synth, events);
    synth.muteMask = listenersMask;
    return songEnd.end() <= frame ? songEnd.end() : SongEnd::kNotYet;
}

void refuseStartPastEnd(Player& player, const ListeningOptions& options, const Listening& listening,
                        float outputVolume) {
    const uint64_t start = listening.loop ? listening.loopFrom : listening.fromFrame;
    if (start == 0) return;
    const uint64_t end = wholeRenderEndBefore(player, start, listening.muteMask, outputVolume);
    if (end == SongEnd::kNotYet) return;
    const std::string option = listening.loop ? "--loop" : "--from";
    const std::string text = listening.loop ? options.loop : options.from;
    throw UsageError(option + ": '" + text + "' is past the end of the song, which is " +
                     formatSongTime(static_cast<double>(end) / 44100.0) + " long");
}

}  // namespace doziveda
