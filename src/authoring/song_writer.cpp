/*
 * Validates each event and sample record as it is added, then turns everything into one byte image
 * in write(). Events are sorted per channel and list, and their tick gaps are gathered into one
 * shared, sorted delta table. Each event is then stored as a one-byte index into that table plus
 * byte deltas of its note, velocity or value. write() fills a fixed array of streams and emits a
 * directory of their u32 lengths followed by the streams back to back. The Synth's parameters are
 * read in the order the ParamImage registration gives them, and the put helpers write
 * little-endian.
 */
#include "authoring/song_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "authoring/param_encoding.h"
#include "song/param_image.h"
#include "song/stream_table.h"

namespace doziveda {

namespace {

// The product of the last tick and samples per tick must stay strictly below this. Tick 1,000 at
// the default 45.9375 samples per tick is 45,937.5 frames and passes easily.
constexpr double kMaxFrames = 2147483648.0;  // event times are signed 32-bit frames

// Little-endian: 0x11223344 goes out as the bytes 44 33 22 11.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes only the low 16 bits, low byte first; any higher bits of value are dropped.
void putU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Copies the double's IEEE bit pattern unchanged and writes it as two little-endian words, low
// word first, so a reader gets back the exact value.
void putF64(std::vector<uint8_t>& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, static_cast<uint32_t>(bits));
    putU32(out, static_cast<uint32_t>(bits >> 32));
}

// Both bounds are inclusive; the message names the quantity, as in "note 130 is outside 0 to 127".
void checkRange(const char* what, int64_t value, int64_t low, int64_t high) {
    if (value < low || value > high) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) + " is outside " +
                                    std::to_string(low) + " to " + std::to_string(high));
    }
}

// List numbers follow the writer's layout: 0 and 1 hold notes, then controller n sits in list n +
// 2, so list 5 reads "controller 3 list".
std::string listName(int list) {
    if (list == 0) return "note-on list";
    if (list == 1) return "note-off list";
    return "controller " + std::to_string(list - 2) + " list";
}

}  // namespace

SongWriter::SongWriter() : synth_(makeSynth()) {}

// The negated test also rejects NaN, since NaN fails every comparison.
void SongWriter::setSamplesPerTick(double samplesPerTick) {
    if (!(std::isfinite(samplesPerTick) && samplesPerTick > 0.0)) {
        throw std::invalid_argument("samples per tick must be a finite positive number, not " +
                                    std::to_string(samplesPerTick));
    }
    samplesPerTick_ = samplesPerTick;
}

void SongWriter::setTicksPerSecond(double ticksPerSecond) {
    if (!(std::isfinite(ticksPerSecond) && ticksPerSecond > 0.0)) {
        throw std::invalid_argument("ticks per second must be a finite positive number, not " +
                                    std::to_string(ticksPerSecond));
    }
    // Converts through the fixed 44,100 Hz rate, so 960 ticks per second gives 45.9375 samples per
    // tick. A rate so small that the quotient overflows to infinity is still rejected by
    // setSamplesPerTick.
    setSamplesPerTick(kSampleRate / ticksPerSecond);
}

// Expects channel, list and tick to be range-checked already, because the tick is narrowed to 32
// bits here unchecked. The event goes to the end of its list, so a later stable sort keeps
// insertion order among events on the same tick.
void SongWriter::addEvent(int channel, int list, int64_t tick, uint8_t data, uint8_t velocity) {
    lists_[channel][list].push_back({static_cast<uint32_t>(tick), data, velocity});
    ++eventCount_;
}

namespace {

// Runs before anything is stored, so a rejected call leaves the lists and the count untouched.
// adding is how many events the caller is about to append, so a note that would push the total
// past kMaxEvents is refused whole.
void checkTiming(int channel, int64_t tick, uint32_t eventCount, uint32_t adding) {
    checkRange("channel", channel, 0, 15);
    checkRange("tick", tick, 0, std::numeric_limits<uint32_t>::max());
    if (eventCount + adding > SongWriter::kMaxEvents) {
        throw std::invalid_argument("a song holds at most 65,535 events");
    }
}

}  // namespace

void SongWriter::addNoteOn(int channel, int64_t tick, int note, int velocity) {
    checkTiming(channel, tick, eventCount_, 1);
    checkRange("note", note, 0, 127);
    checkRange("velocity", velocity, 0, 127);
    addEvent(channel, kNoteOnList, tick, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
}

void SongWriter::addNoteOff(int channel, int64_t tick, int note) {
    checkTiming(channel, tick, eventCount_, 1);
    checkRange("note", note, 0, 127);
    addEvent(channel, kNoteOffList, tick, static_cast<uint8_t>(note), 0);
}

// Both ends are checked before either event is stored. The off tick must also fit in 32 bits, so
// tick 4,294,967,290 with length 10 is rejected even though each value alone is in range.
void SongWriter::addNote(int channel, int64_t tick, int64_t lengthTicks, int note, int velocity) {
    checkTiming(channel, tick, eventCount_, 2);
    checkRange("note length in ticks", lengthTicks, 1, std::numeric_limits<uint32_t>::max());
    checkTiming(channel, tick + lengthTicks, eventCount_, 2);
    checkRange("note", note, 0, 127);
    checkRange("velocity", velocity, 0, 127);
    addEvent(channel, kNoteOnList, tick, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
    addEvent(channel, kNoteOffList, tick + lengthTicks, static_cast<uint8_t>(note), 0);
}

void SongWriter::addController(int channel, int64_t tick, int controller, int value) {
    checkTiming(channel, tick, eventCount_, 1);
    checkRange("controller", controller, 0, kControllers - 1);
    checkRange("controller value", value, 0, 127);
    // Controller n lives in list n + 2; its value rides in the data byte and the velocity stays 0.
    addEvent(channel, 2 + controller, tick, static_cast<uint8_t>(value), 0);
}

// Sorts a copy, so the stored lists keep their insertion order. stable_sort keeps events on the
// same tick in the order they were added, and the per-list deltas written later follow that order.
SongWriter::ListArray SongWriter::sortedLists() const {
    ListArray sorted = lists_;
    for (auto& channel : sorted) {
        for (auto& list : channel) {
            std::stable_sort(list.begin(), list.end(),
                             [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
        }
    }
    return sorted;
}

// Each list's first gap is measured from tick 0, so a list at ticks 0, 960 and 1920 contributes 0
// and 960. The result holds each distinct gap once, ascending, which lets write() find an entry by
// binary search.
std::vector<uint32_t> SongWriter::deltaTable() const {
    const ListArray lists = sortedLists();
    std::vector<uint32_t> table;
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLists; ++l) {
            uint32_t previous = 0;
            for (const TimedEvent& e : lists[c][l]) {
                // Cannot underflow, because the list is sorted ascending.
                const uint32_t delta = e.tick - previous;
                if (delta > kMaxDelta) {
                    throw std::invalid_argument("channel " + std::to_string(c) + ", " + listName(l) + ": the gap of " +
                                                std::to_string(delta) + " ticks before tick " + std::to_string(e.tick) +
                                                " exceeds the longest delta the format holds (16,777,215 ticks)");
                }
                table.push_back(delta);
                previous = e.tick;
            }
        }
    }
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end()), table.end());
    return table;
}

// Bank numbers are 1-based: the first record returns 1, because the size is read after the push.
uint32_t SongWriter::addSampleRecord(std::vector<uint8_t> header, std::vector<uint8_t> data) {
    if (samples_.size() >= kMaxSamples) throw std::invalid_argument("a song holds at most 256 sample records");
    if (header.size() > std::numeric_limits<uint32_t>::max() || data.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("a sample record's header and data must each be shorter than 4 GiB");
    }
    samples_.push_back({std::move(header), std::move(data)});
    return static_cast<uint32_t>(samples_.size());
}

uint32_t SongWriter::addPcm16Sample(std::span<const int16_t> samples, uint32_t sampleRate) {
    // Caps the rate at half of INT32_MAX so that the bytes-per-second field, rate times 2, stays
    // within a signed 32-bit value; a rate of 44,100 gives 88,200.
    checkRange("sample rate", sampleRate, 1, std::numeric_limits<int32_t>::max() / 2);
    // WAVEFORMATEX: tag 1 (PCM), mono, rate, bytes per second, block alignment 2,
    // 16 bits per sample, no extra bytes: 18 bytes.
    std::vector<uint8_t> header;
    putU16(header, 1);
    putU16(header, 1);
    putU32(header, sampleRate);
    putU32(header, sampleRate * 2);
    putU16(header, 2);
    putU16(header, 16);
    putU16(header, 0);
    std::vector<uint8_t> data;
    data.reserve(samples.size() * 2);
    // Each sample is stored as its two's-complement bit pattern, low byte first.
    for (int16_t s : samples) putU16(data, static_cast<uint16_t>(s));
    return addSampleRecord(std::move(header), std::move(data));
}

// Throws before returning anything when a limit is exceeded: more than kMaxDeltas distinct gaps, a
// list whose last tick lands at or beyond 2^31 frames, or a stream over 4 GiB.
std::vector<uint8_t> SongWriter::write() const {
    std::array<std::vector<uint8_t>, StreamTable::kStreams> streams;
    std::vector<uint8_t>& headers = streams[kStreamHeaders];
    streams[kStreamSongMetadata] = encodeSongMetadata(metadata_);

    // Event timeline.
    const ListArray lists = sortedLists();
    const std::vector<uint32_t> table = deltaTable();
    // Each event stores its gap as a one-byte index, so more than 256 distinct gaps cannot be
    // encoded.
    if (table.size() > kMaxDeltas) {
        throw std::invalid_argument("the events use " + std::to_string(table.size()) +
                                    " distinct gaps between consecutive events of a list; the format holds 256");
    }
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLists; ++l) {
            if (lists[c][l].empty()) continue;
            const uint32_t last = lists[c][l].back().tick;
            // Only the last tick of each list needs checking, because the lists are sorted. The
            // product is formed as a double, so a huge tick times samples per tick cannot wrap.
            const double frames = static_cast<double>(last) * samplesPerTick_;
            if (!(frames < kMaxFrames)) {
                throw std::invalid_argument("channel " + std::to_string(c) + ", " + listName(l) + ": tick " +
                                            std::to_string(last) + " falls at frame " +
                                            std::to_string(static_cast<uint64_t>(frames)) +
                                            ", beyond the 2^31 frames a song can reach");
            }
        }
    }
    // The headers stream begins with the tempo as an exact double and then the delta-table size.
    // After that comes one event count per channel and list, in the same channel-major order as
    // the event streams.
    putF64(headers, samplesPerTick_);
    putU32(headers, static_cast<uint32_t>(table.size()));
    // Each 24-bit entry is split across three parallel byte streams: 960 (0x0003C0) puts 0xC0,
    // 0x03 and 0x00 into the low, mid and high streams.
    for (uint32_t delta : table) {
        streams[kStreamDeltaLow].push_back(static_cast<uint8_t>(delta));
        streams[kStreamDeltaMid].push_back(static_cast<uint8_t>(delta >> 8));
        streams[kStreamDeltaHigh].push_back(static_cast<uint8_t>(delta >> 16));
    }
    for (int c = 0; c < kChannels; ++c) {
        for (int l = 0; l < kLists; ++l) {
            putU32(headers, static_cast<uint32_t>(lists[c][l].size()));
            // Notes, velocities and values are deltas from the previous event of the
            // list, stored modulo 256 (the loader accumulates them).
            uint32_t tick = 0;
            uint8_t data = 0;
            uint8_t velocity = 0;
            for (const TimedEvent& e : lists[c][l]) {
                // The gap is always in the table, since deltaTable() saw the same sorted lists.
                // lower_bound therefore lands on the exact entry, and its position fits a byte
                // after the size check above.
                const auto entry = std::lower_bound(table.begin(), table.end(), e.tick - tick);
                streams[kStreamDeltaIndex].push_back(static_cast<uint8_t>(entry - table.begin()));
                // Byte arithmetic wraps: note 60 followed by note 55 stores 251, and adding 251 to
                // 60 modulo 256 gives 55 back. Only note-ons add a velocity delta; controller
                // values go to their own stream.
                const uint8_t dataDelta = static_cast<uint8_t>(e.data - data);
                if (l == kNoteOnList) {
                    streams[kStreamNoteDelta].push_back(dataDelta);
                    streams[kStreamVelocityDelta].push_back(static_cast<uint8_t>(e.velocity - velocity));
                } else if (l == kNoteOffList) {
                    streams[kStreamNoteDelta].push_back(dataDelta);
                } else {
                    streams[kStreamValueDelta].push_back(dataDelta);
                }
                tick = e.tick;
                data = e.data;
                velocity = e.velocity;
            }
        }
    }

    // Compressed-sample records, after the timeline in stream 59.
    putU32(headers, static_cast<uint32_t>(samples_.size()));
    for (const SampleRecord& record : samples_) {
        putU32(headers, static_cast<uint32_t>(record.header.size()));
        putU32(headers, static_cast<uint32_t>(record.data.size()));
        streams[kStreamSampleHeaders].insert(streams[kStreamSampleHeaders].end(), record.header.begin(),
                                             record.header.end());
        streams[kStreamSampleData].insert(streams[kStreamSampleData].end(), record.data.begin(), record.data.end());
    }

    // Parameter image, bucket by bucket in the loader's own order. Registration
    // only takes the fields' addresses; nothing is written through them.
    ParamImage image;
    // The const_cast only meets the registration's signature. Only addresses are taken, so write()
    // leaves the Synth unchanged.
    image.registerSynth(const_cast<Synth&>(*synth_));
    std::vector<int32_t> ints;
    for (const ParamBucket<int32_t>& bucket : image.intBuckets.buckets) {
        ints.clear();
        // Reads each registered field's current value through its pointer, in registration order,
        // and passes the bucket to the encoder, which appends it to the stream.
        for (const int32_t* param : bucket.params) ints.push_back(*param);
        appendIntBucket(ints, streams[kStreamIntParams]);
    }
    std::vector<float> floats;
    for (const ParamBucket<float>& bucket : image.floatBuckets.buckets) {
        floats.clear();
        for (const float* param : bucket.params) floats.push_back(*param);
        appendFloatBucket(floats, streams[kStreamFloatParams]);
    }

    // The directory of stream lengths, then the streams back to back.
    std::vector<uint8_t> out;
    // Every length is checked before any byte is copied, so an oversized stream fails without
    // producing a partial image.
    for (const std::vector<uint8_t>& stream : streams) {
        if (stream.size() > std::numeric_limits<uint32_t>::max()) {
            throw std::invalid_argument("a stream of the song image would exceed 4 GiB");
        }
        putU32(out, static_cast<uint32_t>(stream.size()));
    }
    for (const std::vector<uint8_t>& stream : streams) {
        const size_t at = out.size();
        out.resize(at + stream.size());
        // Skips memcpy for an empty stream, whose data() may be null.
        if (!stream.empty()) std::memcpy(out.data() + at, stream.data(), stream.size());
    }
    return out;
}

}  // namespace doziveda
