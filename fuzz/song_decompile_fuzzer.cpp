// Song images from outside, as `doziveda decompile` reads them: the image reader of
// the toolchain, the text, record files and MIDI file written from it. A SongError is
// the expected answer to an image the loader would refuse or whose timing a song
// text cannot express.
#include <cstdint>
#include <span>

#include "authoring/song_decompiler.h"
#include "song/song_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    try {
        (void)decompileSong(std::span<const uint8_t>(data, size),
                            {.source = "fuzz", .sampleStem = "fuzz", .midiFile = "fuzz.mid"});
    } catch (const SongError&) {
    }
    return 0;
}
