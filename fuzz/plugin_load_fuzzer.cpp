// The LV2 instrument's load path, as its worker runs it: the first byte picks what
// the rest is, a song image from a saved session (0), a song text the user chose (1)
// or any other file the user chose (2: a MIDI file is arranged, anything else is read
// as an image). A song that loads is then positioned as after a relocate (its seeker
// restores and renders silently) and played in host blocks with a few live events.
// A CommandError is the expected answer to a bad song; anything else that escapes is
// a finding.
#include <cstdint>
#include <vector>

#include "../plugin/song_loading.h"
#include "fuzz_support.h"
#include "render/block_player.h"

namespace {

constexpr uint32_t kBlocks[] = {97, 256, 1, 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    if (size == 0) return 0;
    const uint8_t kind = data[0] % 3;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::unique_ptr<lv2::InstrumentSong> song;
    try {
        if (kind == 0) {
            song = lv2::loadSongImage(std::move(bytes), "session");
        } else {
            const auto path = fuzz::scratchFolder() / (kind == 1 ? "chosen.toml" : "chosen.mid");
            fuzz::writeFile(path, bytes);
            song = lv2::loadSongFile(path.string(), DOZIVEDA_SOURCE_DIR);
        }
    } catch (const CommandError&) {
        return 0;
    }
    Synth& synth = *song->loaded.player.synth();
    EventList& events = *song->loaded.player.eventList();
    song->seeker->seek(BlockPlayer::sliceFor(1500));
    BlockPlayer player;
    player.attach(&synth, &events);
    player.locate(1500);
    std::vector<float> left(1024), right(1024);
    uint8_t note = 60;
    for (uint32_t frames : kBlocks) {
        player.input(frames / 2, 0x90, note, 100);
        player.input(frames - 1, 0x80, static_cast<uint8_t>(note - 1), 0);
        ++note;
        player.render(left.data(), right.data(), frames);
    }
    return 0;
}
