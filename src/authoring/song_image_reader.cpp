/*
 * Decodes a song image into SongImageContents: the samples-per-tick value, each channel's event
 * lists in ticks and in stored order, and the compressed-sample records. A StreamTable built over
 * the image hands out bytes stream by stream, so every read below must come in the order the image
 * lays them out. The headers stream carries, in order: samples-per-tick, the delta-table size, one
 * count per list (note-ons, note-offs, then each controller, channel after channel), and finally
 * the record count and record sizes. Overlarge tables, event totals or record counts raise
 * SongError before their contents are read.
 */
#include "authoring/song_image_reader.h"

#include <string>

#include "song/event_list.h"
#include "song/sample_bank.h"
#include "song/song_error.h"
#include "song/stream_table.h"

namespace doziveda {

SongImageContents readSongImageContents(std::span<const uint8_t> image) {
    SongImageContents contents;
    StreamTable streams;
    streams.build(image.data(), image.size());

    contents.samplesPerTick = streams.readF64(kStreamHeaders);
    const uint32_t entryCount = streams.readU32(kStreamHeaders);
    if (entryCount > EventList::kMaxDeltaEntries) {
        throw SongError("the delta table has " + std::to_string(entryCount) + " entries, more than 4,096");
    }
    // Each entry is 24 bits spread over three streams, low byte first: bytes 0x10, 0x02, 0x00 give
    // 16 + 512 = 528 ticks.
    std::vector<uint32_t> entries(entryCount);
    for (uint32_t& entry : entries) {
        const uint32_t b0 = streams.readU8(kStreamDeltaLow);
        const uint32_t b1 = streams.readU8(kStreamDeltaMid);
        const uint32_t b2 = streams.readU8(kStreamDeltaHigh);
        entry = b0 + 256u * b1 + 65536u * b2;
    }

    // Running total of event counts over all lists, 64-bit so that summing many 32-bit counts
    // cannot wrap before the limit check.
    uint64_t events = 0;
    // The next tick of a list; the accumulator wraps as the loader's does, which a
    // song text cannot follow.
    auto advance = [&](uint32_t channel, uint32_t& ticks, const char* list) {
        const uint32_t idx = streams.readU8(kStreamDeltaIndex);
        if (idx >= entryCount) {
            throw SongError("channel " + std::to_string(channel) + ": an event names delta-table entry " +
                            std::to_string(idx) + " of " + std::to_string(entryCount));
        }
        const uint32_t next = ticks + entries[idx];
        if (next < ticks) {
            throw SongError("channel " + std::to_string(channel) + ", " + list +
                            ": the ticks run past 4294967295 and wrap, which a song text cannot express");
        }
        ticks = next;
    };
    // Reads one list's count and checks the running total before any of that list's events are
    // read, so an oversized count fails without decoding.
    auto count = [&]() {
        const uint32_t k = streams.readU32(kStreamHeaders);
        events += k;
        if (events > EventList::kMaxEvents) throw SongError("the song holds more than 65,535 events");
        return k;
    };
    for (uint32_t ch = 0; ch < SongImageContents::kChannels; ++ch) {
        SongImageContents::ChannelLists& lists = contents.channels[ch];
        uint32_t k = count();
        // Ticks and each value accumulator restart at zero for every list; the note-off list
        // decodes independently of the note-on list.
        uint32_t ticks = 0;
        uint32_t note = 0;
        uint32_t velocity = 0;
        for (uint32_t j = 0; j < k; ++j) {
            advance(ch, ticks, "note-on list");
            // Each byte is a signed step added to the running value: the int8_t cast makes 0xFF a
            // step of -1, and the uint8_t cast below keeps the low byte, so 0 stepped by -1 reads
            // as 255.
            note += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamNoteDelta)));
            velocity += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamVelocityDelta)));
            lists.noteOns.push_back({ticks, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
        }
        k = count();
        ticks = 0;
        note = 0;
        for (uint32_t j = 0; j < k; ++j) {
            advance(ch, ticks, "note-off list");
            note += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamNoteDelta)));
            lists.noteOffs.push_back({ticks, static_cast<uint8_t>(note)});
        }
        for (uint32_t cc = 0; cc < SongImageContents::kControllers; ++cc) {
            k = count();
            ticks = 0;
            uint32_t value = 0;
            for (uint32_t j = 0; j < k; ++j) {
                advance(ch, ticks, "controller list");
                value += static_cast<uint32_t>(static_cast<int8_t>(streams.readU8(kStreamValueDelta)));
                lists.controllers[cc].push_back({ticks, static_cast<uint8_t>(value)});
            }
        }
    }

    // Read only after all channels, since the headers stream holds the sample counts after every
    // list count.
    const uint32_t records = streams.readU32(kStreamHeaders);
    if (records > SampleBank::kMaxSamples) {
        throw SongError("the song has " + std::to_string(records) + " compressed samples, more than 256");
    }
    for (uint32_t r = 0; r < records; ++r) {
        const uint32_t h = streams.readU32(kStreamHeaders);
        const uint32_t d = streams.readU32(kStreamHeaders);
        // Header and data bytes come from separate streams and are copied out with the two sizes
        // read just before.
        const uint8_t* header = streams.takeSpan(kStreamSampleHeaders, h);
        const uint8_t* data = streams.takeSpan(kStreamSampleData, d);
        contents.samples.push_back({std::vector<uint8_t>(header, header + h), std::vector<uint8_t>(data, data + d)});
    }
    return contents;
}

}  // namespace doziveda
