// Writing a Standard MIDI File (format 1): a first track with the tempo, then one
// track per list of channel messages. The decompiler uses it to hand a song's notes
// and controller moves to sequencers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doziveda {

struct MidiWriteEvent {
    uint32_t tick;   // from the start of the track; never decreasing within a track
    uint8_t status;  // 0x80, 0x90 or 0xB0 plus the MIDI channel
    uint8_t data1;   // 0 to 127
    uint8_t data2;   // 0 to 127
};

struct MidiWriteTrack {
    std::string name;  // written as the track-name meta event when not empty
    std::vector<MidiWriteEvent> events;
};

// ticksPerQuarter 1 to 32,767; microsecondsPerQuarter 1 to 16,777,215. A gap longer
// than a delta time can hold (2^28 - 1 ticks) is bridged with empty text events.
std::vector<uint8_t> writeMidiFile(const std::vector<MidiWriteTrack>& tracks, uint32_t ticksPerQuarter,
                                   uint32_t microsecondsPerQuarter);

}  // namespace doziveda
