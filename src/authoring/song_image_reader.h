// SongImageContents: a song image's event lists and sample records as the image
// stores them, for the decompiler.
//
// The loader turns the lists into one sorted timeline of sample frames; a song text
// needs them as they were written: per channel, the note-on list, the note-off
// list and one list per controller, each in its own order, timed in ticks. They are
// decoded here exactly as the loader decodes them (the same streams, the same
// accumulators modulo 256), stopping short of the conversion to frames. The
// compressed-sample records are taken byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "authoring/sample_record_file.h"

namespace doziveda {

struct SongImageContents {
    static constexpr int kChannels = 16;
    static constexpr int kControllers = 34;

    struct NoteOn {
        uint32_t tick;
        uint8_t note;      // as accumulated, 0 to 255
        uint8_t velocity;  // as accumulated, 0 to 255
    };
    struct TickValue {
        uint32_t tick;
        uint8_t value;  // note (note-offs) or controller value, 0 to 255
    };
    struct ChannelLists {
        std::vector<NoteOn> noteOns;
        std::vector<TickValue> noteOffs;
        std::array<std::vector<TickValue>, kControllers> controllers;
    };

    double samplesPerTick = 0.0;
    std::array<ChannelLists, kChannels> channels;
    std::vector<SampleRecordBytes> samples;
};

// Throws SongError for an image the loader would refuse (truncated streams, a
// delta-table index beyond the table, more than 65,535 events, more than 256
// records) and for a list whose ticks run past 2^32 and wrap, which a song text
// cannot express.
SongImageContents readSongImageContents(std::span<const uint8_t> image);

}  // namespace doziveda
