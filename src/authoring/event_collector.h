// EventCollector: gathers a song's note and controller events from the song text
// (lists, step sequences, sweeps) and from Standard MIDI Files, in ticks, per
// channel and list as the image keeps them, and hands them to a SongWriter with
// their timing fitted to the image's table of 256 tick gaps.
//
// Within one list, events on the same tick keep the order they were added in:
// first the channel's lists in the order note_on, note_off, notes, sequence,
// controllers, sweep, then the MIDI files in order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/preset_library.h"

namespace doziveda {

class SongWriter;
struct SongCompileReport;

class EventCollector {
public:
    static constexpr int kChannels = 16;
    static constexpr int kControllers = 34;

    // The song's tempo, for the check that events fall inside the time a song
    // can reach; set before reading events.
    void setSamplesPerTick(double samplesPerTick) { samplesPerTick_ = samplesPerTick; }

    // Keys of a channel table that hold events.
    static const std::vector<std::string>& channelKeys();

    // The events of one channel table (the keys of channelKeys()).
    void readChannel(int channel, const ResolvedTable& table, const std::string& keyPath);

    // One [[midi]] table: the file, its timing and its routes. ticksPerSecond is the
    // song's; notices receives the summary of what the import left out.
    void readMidi(const toml::table& midi, const std::string& keyPath, double ticksPerSecond,
                  std::vector<std::string>& notices);

    uint32_t eventCount() const { return count_; }
    // Synth channels fed by a General MIDI route (bit n for channel n), and the first
    // General MIDI pan (0 to 127, or -1) of each.
    uint32_t gmChannels() const { return gmChannels_; }
    int firstPan(int channel) const { return firstPan_[channel]; }
    // The MIDI files read, as found.
    const std::vector<std::string>& midiFiles() const { return midiFiles_; }
    bool hasNotes(int channel) const { return !lists_[channel][kNoteOnList].empty(); }

    // Fits the timing (quantising when needed) and adds every event to the writer;
    // fills the event and timing figures of the report. songName starts messages
    // about the song as a whole.
    void writeTo(SongWriter& writer, SongCompileReport& report, const std::string& songName) const;

private:
    static constexpr int kLists = 2 + kControllers;
    static constexpr int kNoteOnList = 0;
    static constexpr int kNoteOffList = 1;

    struct Pending {
        uint32_t tick;
        uint8_t data;      // note or controller value
        uint8_t velocity;  // note-ons
    };

    // Adds one event; false when the song would pass 65,535 events.
    bool add(int channel, int list, uint64_t tick, int data, int velocity);
    void addOrFail(const toml::node& node, const std::string& path, int channel, int list, uint64_t tick, int data,
                   int velocity);

    void readNotes(int channel, const toml::node& node, const std::string& path);
    void readNoteOns(int channel, const toml::node& node, const std::string& path);
    void readNoteOffs(int channel, const toml::node& node, const std::string& path);
    void readControllers(int channel, const toml::node& node, const std::string& path);
    void readSequences(int channel, const toml::node& node, const std::string& path);
    void readSweeps(int channel, const toml::node& node, const std::string& path);

    std::array<std::array<std::vector<Pending>, kLists>, kChannels> lists_;
    uint32_t count_ = 0;
    uint32_t gmChannels_ = 0;
    std::array<int, kChannels> firstPan_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    double samplesPerTick_ = 45.9375;
    std::vector<std::string> midiFiles_;
};

}  // namespace doziveda
