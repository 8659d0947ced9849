// SongWriter: builds a song in memory and serialises it as a song image.
//
// The writer owns a constructed Synth that starts with every construction default;
// a song sets its parameters directly on it (synth().channels[2].patches[0]
// .oscillators[1].cutoff = 0.5f) or by path through param(). Serialisation walks
// that Synth with the loader's own registration, so the parameter image always has
// the loader's layout; each bucket gets the narrowest width that keeps every value
// bit for bit.
//
// Events are kept per channel and list (note-ons, note-offs, one list per
// controller) in ticks, and written in tick order; events on the same tick keep the
// order they were added in. Compressed-sample records are stored as given and
// numbered from 1 in the order they were added.
//
// Everything a caller passes is checked: values out of range and songs beyond the
// format's limits raise std::invalid_argument with a message that names the event
// or limit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "authoring/param_names.h"
#include "authoring/song_metadata.h"
#include "engine/synth.h"

namespace doziveda {

class SongWriter {
public:
    static constexpr double kSampleRate = 44100.0;
    static constexpr double kDefaultSamplesPerTick = 45.9375;  // 44100 / 960: 960 ticks per second
    static constexpr int kControllers = 34;                    // controller numbers 0 to 33
    static constexpr uint32_t kMaxDelta = 0xFFFFFF;            // a delta-table entry holds 24 bits
    static constexpr uint32_t kMaxDeltas = 256;                // entries an event's index byte can reach
    static constexpr uint32_t kMaxEvents = 65535;              // the play cursor counts modulo 65,536
    static constexpr uint32_t kMaxSamples = 256;

    // Builds the Synth (about 16 MB).
    SongWriter();

    Synth& synth() { return *synth_; }
    const Synth& synth() const { return *synth_; }

    // The parameter at a path such as "channels[2].patches[0].oscillators[1].cutoff"
    // (see param_names.h); throws std::invalid_argument for an unknown path.
    ParamField param(std::string_view path) { return findParamPath(*synth_, path); }

    // Tempo. Samples per tick must be finite and positive.
    void setSamplesPerTick(double samplesPerTick);
    void setTicksPerSecond(double ticksPerSecond);
    double samplesPerTick() const { return samplesPerTick_; }

    // Events. channel 0..15, tick 0..2^32 - 1 (and at write time the tick must fall
    // before frame 2^31), note 0..127, velocity 0..127 (0 acts as a note-off),
    // controller 0..33, value 0..127.
    void addNoteOn(int channel, int64_t tick, int note, int velocity);
    void addNoteOff(int channel, int64_t tick, int note);
    // A note-on and its note-off lengthTicks (at least 1) later.
    void addNote(int channel, int64_t tick, int64_t lengthTicks, int note, int velocity);
    void addController(int channel, int64_t tick, int controller, int value);
    uint32_t eventCount() const { return eventCount_; }

    // The distinct gaps between consecutive events of each list, ascending: the
    // delta table the image would carry (an importer can check it against
    // kMaxDeltas before writing).
    std::vector<uint32_t> deltaTable() const;

    // Compressed-sample records. Each returns the record's 1-based bank number, the
    // value an oscillator's bankPlayer.bankIndex names it by.
    // A raw record: a WAVEFORMATEX header and the data it describes, stored as given.
    uint32_t addSampleRecord(std::vector<uint8_t> header, std::vector<uint8_t> data);
    // Mono 16-bit PCM (format tag 1) at sampleRate samples per second.
    uint32_t addPcm16Sample(std::span<const int16_t> samples, uint32_t sampleRate);
    uint32_t sampleCount() const { return static_cast<uint32_t>(samples_.size()); }

    // Title, author and General MIDI collection, kept in a stream the loader skips.
    // The texts must pass songTextProblem (checked when the image is written).
    void setMetadata(SongMetadata metadata) { metadata_ = std::move(metadata); }
    const SongMetadata& metadata() const { return metadata_; }

    // The song image.
    std::vector<uint8_t> write() const;

private:
    static constexpr int kChannels = 16;
    static constexpr int kLists = 2 + kControllers;  // note-ons, note-offs, controllers 0 to 33
    static constexpr int kNoteOnList = 0;
    static constexpr int kNoteOffList = 1;

    struct TimedEvent {
        uint32_t tick;
        uint8_t data;      // note, or controller value
        uint8_t velocity;  // note-ons only
    };
    using ListArray = std::array<std::array<std::vector<TimedEvent>, kLists>, kChannels>;

    struct SampleRecord {
        std::vector<uint8_t> header;
        std::vector<uint8_t> data;
    };

    void addEvent(int channel, int list, int64_t tick, uint8_t data, uint8_t velocity);
    ListArray sortedLists() const;

    SynthPtr synth_;
    double samplesPerTick_ = kDefaultSamplesPerTick;
    ListArray lists_;
    uint32_t eventCount_ = 0;
    std::vector<SampleRecord> samples_;
    SongMetadata metadata_;
};

}  // namespace doziveda
