// A loaded song for the audio and render tests: a saw on channel 0 with notes at known frames
// (one tick per frame), and a block renderer (PlayedSong) or a grid renderer
// (GridSong) over it. Each loaded copy has its own
// synthesiser and generator, so two copies may render interleaved and still each
// give the song's own output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/block_renderer.h"
#include "render/grid_renderer.h"
#include "song/player.h"
#include "support/song_fixtures.h"

namespace doziveda::testing {

// Note-on frames: 300 and 530 (inside the second and third slices), 40000 and 43000
// (near the end of the one-second ring).
inline std::vector<uint8_t> notesSongImage() {
    SongWriter song = fixtures::sawSong(0);
    song.setSamplesPerTick(1.0);
    song.addNote(0, 300, 30000, 57, 100);
    song.addNote(0, 530, 60000, 64, 90);
    song.addNote(0, 40000, 10000, 60, 110);
    song.addNote(0, 43000, 3000, 67, 80);
    return song.write();
}

template <class Renderer>
struct SongWith {
    SongWith() : image(notesSongImage()) {
        player.load(image.data(), image.size(), {});
        renderer.synth = player.synth();
        renderer.events = player.eventList();
    }
    // Renders through the renderer in requests of the given sizes.
    std::vector<int16_t> render(std::initializer_list<uint32_t> requests) {
        std::vector<int16_t> out;
        for (uint32_t frames : requests) {
            std::vector<int16_t> piece(static_cast<size_t>(frames) * 2);
            renderer.render(piece.data(), frames);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }

    std::vector<uint8_t> image;
    Player player;
    Renderer renderer;
};

using PlayedSong = SongWith<BlockRenderer>;
using GridSong = SongWith<GridRenderer>;

}  // namespace doziveda::testing
