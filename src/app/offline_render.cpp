#include "app/offline_render.h"

#include <vector>

#include "audio/block_renderer.h"
#include "audio/song_end.h"
#include "song/player.h"

namespace doziveda {

namespace {

constexpr uint32_t kChunkFrames = 16 * 256;  // a multiple of the slice length

}  // namespace

uint64_t renderOffline(Player& player, const RenderLength& length, float outputVolume, const RenderSink& sink) {
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.outputVolume = outputVolume;
    renderer.startPlayback();

    SongEnd songEnd(*player.eventList());
    const EventList& events = *player.eventList();
    const uint64_t lastEventFrame = events.count == 0 ? 0 : static_cast<uint32_t>(events.items[events.count - 1].time);

    std::vector<int16_t> pcm(kChunkFrames * 2);
    std::vector<float> floats(kChunkFrames * 2);
    uint64_t done = 0;
    for (;;) {
        uint32_t n = kChunkFrames;
        if (!length.automatic) {
            if (done >= length.frames) break;
            if (length.frames - done < n) n = static_cast<uint32_t>(length.frames - done);
        }
        renderer.render(pcm.data(), n, floats.data());
        // The float output leaves the engine before the volume; a volume of 1 leaves
        // it as it is, bit for bit.
        if (outputVolume != 1.0f) {
            for (uint32_t i = 0; i < 2 * n; ++i) floats[i] *= outputVolume;
        }
        const uint32_t keep = length.automatic ? songEnd.feed(pcm.data(), n) : n;
        sink.write(pcm.data(), floats.data(), keep);
        done += keep;
        if (sink.progress) {
            uint64_t total = length.frames;
            if (length.automatic) total = done < lastEventFrame ? lastEventFrame : 0;
            sink.progress(done, total);
        }
        if (length.automatic && songEnd.end() != SongEnd::kNotYet) break;
    }
    return done;
}

}  // namespace doziveda
