// Standard MIDI Files from outside: the reader, then the import into song events
// with a few routings (everything by channel, by track, by track name with the rest
// dropped) and tick rates (whole, and not a whole number, which takes the rounding
// path). A MidiFileError is the expected answer to a bad file.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "authoring/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    MidiFile file;
    try {
        file = readMidiFile(std::vector<uint8_t>(data, data + size));
    } catch (const MidiFileError&) {
        return 0;
    }
    std::vector<MidiImportOptions> ways(3);
    ways[1].ticksPerSecond = 44100.0 / 7.3;
    if (!file.tracks.empty()) {
        const int last = static_cast<int>(file.tracks.size()) - 1;
        ways[2].routes = {{.track = last, .synthChannel = 3},
                          {.trackName = file.tracks[0].name, .midiChannel = 9, .synthChannel = 15}};
        ways[2].dropUnmapped = true;
        ways[2].ticksPerSecond = 1e-3;
    }
    for (const MidiImportOptions& options : ways) {
        try {
            (void)importMidiEvents(file, options);
        } catch (const MidiFileError&) {
            // a song tick beyond 32 bits
        }
    }
    (void)file.tempo.secondsAt(UINT32_MAX);
    return 0;
}
