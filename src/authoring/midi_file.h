// MidiFile: a Standard MIDI File (format 0 or 1) read into per-track channel
// messages and one tempo map, and the import of those messages as song events:
// note-ons, note-offs and controllers 0 to 33 on the 16 synth channels, timed in
// song ticks.
//
// Reading checks every length and byte against the buffer: a malformed file raises
// MidiFileError naming the track and the byte offset, and nothing outside the
// buffer is read. What the reader tolerates: chunks of unknown type (skipped), a
// header longer than 6 bytes, a track without an end-of-track event (it ends with
// its chunk), bytes after an end-of-track event, and running status carried across
// meta and SysEx events (some writers rely on it).
//
// Typical use by the song compiler:
//   const MidiFile midi = readMidiFile("theme.mid");
//   MidiImportOptions options;
//   options.ticksPerSecond = 960.0;
//   options.routes = {{.trackName = "Bass", .synthChannel = 2}, {.midiChannel = 9, .synthChannel = 5}};
//   options.dropUnmapped = true;
//   const MidiImport imported = importMidiEvents(midi, options);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace doziveda {

// A file that is not a readable format 0 or 1 MIDI file. track is the index of the
// track chunk (counting MTrk chunks from 0) or kNoTrack for the header and the file
// as a whole; offset is the byte offset in the file of the offending byte, or
// kNoOffset. The reader's messages name both ("MIDI track 2, byte 181: ...").
class MidiFileError : public std::runtime_error {
public:
    static constexpr int kNoTrack = -1;
    static constexpr size_t kNoOffset = SIZE_MAX;

    explicit MidiFileError(const std::string& message, int track = kNoTrack, size_t offset = kNoOffset)
        : std::runtime_error(message), track(track), offset(offset) {}

    int track;
    size_t offset;
};

enum class MidiMessageKind : uint8_t {
    noteOff,      // also a note-on with velocity 0
    noteOn,       // velocity 1 to 127
    keyPressure,  // polyphonic aftertouch
    controller,
    programChange,
    channelPressure,
    pitchBend,
};

// One channel message of a track.
struct MidiMessage {
    uint32_t tick;  // MIDI ticks from the start of the track
    MidiMessageKind kind;
    uint8_t channel;  // 0 to 15
    uint8_t data1;    // note, controller or program number, pressure; pitch bend: low 7 bits
    uint8_t data2;    // note-on velocity, controller value, key pressure; pitch bend: high 7
                      // bits; 0 for a note-off and the one-byte messages
};

struct MidiTrack {
    std::string name;                   // the first track-name meta event, trailing NULs removed
    std::vector<MidiMessage> messages;  // in file order, so ticks never decrease
    uint32_t endTick = 0;               // tick of the end-of-track event (or of the last event)
    uint32_t sysExCount = 0;            // SysEx events (F0 and F7 forms), skipped
    uint32_t ignoredMetaCount = 0;      // meta events without effect on the messages: all
                                        // but the tempo changes used, the first name and
                                        // the end of track (time signatures count here)
};

// A time signature: numerator beats of a 1 / 2^denominatorPower note to the bar
// (6/8 is 6 and 3), as a time-signature meta event gives it.
struct TimeSignature {
    uint32_t tick;             // MIDI tick from which it holds
    uint8_t numerator;         // 1 to 255
    uint8_t denominatorPower;  // 0 (whole notes) to 7 (128th notes)
};

struct TempoChange {
    uint32_t tick;                    // MIDI tick from which the tempo holds
    uint32_t microsecondsPerQuarter;  // 1 to 16,777,215
};

// MIDI ticks to time. Metrical time: ticksPerQuarter ticks per quarter note, the
// tempo taken from the latest change at or before the tick, 500,000 us per quarter
// note (120 beats per minute) before the first. Timecode: a fixed number of ticks per
// frame at 24, 25, 29.97 (written 29) or 30 frames per second; tempo does not apply.
//
// Time is kept as an integer count of 1 / denominator seconds (microseconds x
// ticks per quarter note in metrical time), so it accumulates no rounding: seconds
// are one division, and song ticks are rounded from the exact value.
class TempoMap {
public:
    static constexpr uint32_t kDefaultMicrosecondsPerQuarter = 500000;

    // 480 ticks per quarter note at the default tempo.
    TempoMap() = default;

    // ticksPerQuarter 1 to 32,767. The changes may come in any order: they are
    // sorted by tick, and of several at one tick the one given last holds.
    static TempoMap metrical(uint32_t ticksPerQuarter, std::vector<TempoChange> changes);
    // framesPerSecond 24, 25, 29 (30000/1001) or 30; ticksPerFrame 1 to 255.
    static TempoMap timecode(uint32_t framesPerSecond, uint32_t ticksPerFrame);

    // Seconds from tick 0 to tick. Correctly rounded while the exact count of
    // 1 / denominator seconds stays below 2^53 (over 280 years at 480 ticks per quarter).
    double secondsAt(uint32_t tick) const;

    // The nearest song tick at ticksPerSecond (finite, positive) to tick's time,
    // halves rounding up. Exact for a whole number of ticks per second; otherwise
    // rounded from secondsAt(tick) * ticksPerSecond. Saturates at UINT64_MAX.
    uint64_t songTickAt(uint32_t tick, double ticksPerSecond) const;

    // Metrical time: the tempo in force from tick 0 on, one entry per distinct tick
    // (the first at tick 0). Empty for timecode.
    const std::vector<TempoChange>& changes() const { return changes_; }
    bool isTimecode() const { return changes_.empty(); }

private:
    // From tick on, time advances by scale units per tick; elapsed is the time at tick.
    struct Segment {
        uint32_t tick;
        uint32_t scale;
        uint64_t elapsed;
    };

    uint64_t unitsAt(uint32_t tick) const;

    std::vector<Segment> segments_{{0, kDefaultMicrosecondsPerQuarter, 0}};  // by tick, the first at tick 0
    uint64_t unitsPerSecond_ = 480000000;                                    // 480 ticks per quarter x 10^6
    std::vector<TempoChange> changes_{{0, kDefaultMicrosecondsPerQuarter}};
};

struct MidiFile {
    uint32_t format = 1;  // 0 or 1
    // Header division: ticks per quarter note, or 0 with timecode.
    uint32_t ticksPerQuarter = 480;
    uint32_t framesPerSecond = 0;  // timecode only: 24, 25, 29 or 30
    uint32_t ticksPerFrame = 0;    // timecode only
    std::vector<MidiTrack> tracks;
    // Built from the tempo events of every track: in a format 1 file a change in
    // any track applies to all of them.
    TempoMap tempo;
    // The time signatures of every track, by tick (of several at one tick, the last
    // read holds); empty when the file gives none (4/4 by convention). They set no
    // event's time, so one with a denominator beyond 128th notes or a numerator
    // of 0 is left out rather than refused.
    std::vector<TimeSignature> timeSignatures;
};

// Parses a whole file image. Format 2 and malformed files raise MidiFileError.
MidiFile readMidiFile(const std::vector<uint8_t>& bytes);
// Reads the file at path (at most 256 MiB) and parses it; the error message starts
// with the path. A file that cannot be read raises MidiFileError too.
MidiFile readMidiFile(const std::string& path);

// Import into song events.

// Sends the channel messages it matches to one synth channel. A message matches when
// every selector that is set matches: the track's index, the track's name (exact),
// the MIDI channel, the program in force on that MIDI channel (set by the latest
// program change before it, 0 before any), and for notes the note number. A route
// with no selector matches everything.
//
// A note goes to the first route that matches it; its note-off follows it to the
// same synth channel, whatever the program is by then. Any other message goes to
// the first route that matches it when the note and program selectors are left
// aside, and to every later route with the same track, name and MIDI channel
// selectors as that one: a MIDI channel split by notes or by program keeps its
// controller moves on every part, while a catch-all route after a narrower one
// still takes only what the narrower one leaves.
struct MidiRoute {
    int track = -1;           // track index, or -1 for any track
    std::string trackName{};  // track name, or empty for any track
    int midiChannel = -1;     // 0 to 15, or -1 for any channel
    int program = -1;         // 0 to 127, or -1 for any program
    // Inclusive note ranges (low, high), 0 to 127; empty for every note.
    std::vector<std::pair<uint8_t, uint8_t>> notes{};
    int synthChannel = 0;  // 0 to 15
    // The note a matched note plays as: playAs (0 to 127) when set, else the note
    // moved by transpose semitones and held within 0 to 127.
    int playAs = -1;
    int transpose = 0;
    // General MIDI meanings for the controllers (see MidiImport) instead of the
    // synth's own numbering.
    bool gm = false;
};

struct MidiImportOptions {
    // Tried in order; the first route that matches a message decides its channel.
    std::vector<MidiRoute> routes{};
    // A message that no route matches is dropped (and counted) when true, and goes to
    // the synth channel numbered like its MIDI channel when false. With no routes and
    // false, MIDI channel n plays on synth channel n.
    bool dropUnmapped = false;
    double ticksPerSecond = 960.0;  // song ticks per second, finite and positive
};

struct ImportedEvent {
    enum class Kind : uint8_t { noteOn, noteOff, controller };

    uint8_t synthChannel;  // 0 to 15
    uint32_t tick;         // song ticks
    Kind kind;
    uint8_t data1;  // note 0 to 127, or controller 0 to 33
    uint8_t data2;  // note-on velocity 1 to 127, note-off 0, controller value 0 to 127
};

// What the import left out, by kind. A message on a dropped channel counts only as
// unmapped, whatever its kind.
struct MidiIgnoredCounts {
    uint32_t programChanges = 0;  // only when no route selects by program
    uint32_t pitchBends = 0;
    uint32_t highControllers = 0;  // controller numbers 34 to 127, which the synth lacks
    uint32_t aftertouch = 0;       // key and channel pressure
    uint32_t sysEx = 0;
    uint32_t meta = 0;  // meta events without effect (see MidiTrack::ignoredMetaCount)
    uint32_t unmapped = 0;
    // General MIDI routes: controllers without a meaning in the synth, and pan moves
    // after a channel's first pan (the synth has no pan controller).
    uint32_t gmControllers = 0;
    uint32_t panMoves = 0;
};

// General MIDI meanings, for messages that a route with gm = true sends:
// - volume (7) and expression (11) become the synth's level controller (13) with
//   value volume x expression / 127 (100 x 127 / 127 before any move), so that the
//   level is a fraction of the channel's own gain (see gmChannels);
// - pan (10): its first value is the channel's pan (firstPan); later moves are
//   counted in panMoves;
// - sustain (64) at 64 or above holds every note-off of the MIDI channel until it
//   drops below 64 or the note sounds again;
// - all other controllers are dropped and counted in gmControllers.
struct MidiImport {
    // Every track's events merged, sorted stably by tick: events of one tick keep
    // track order, then file order.
    std::vector<ImportedEvent> events;
    MidiIgnoredCounts ignored;
    uint32_t endTick = 0;     // song tick of the latest end of track
    uint32_t gmChannels = 0;  // bit n: synth channel n is fed by a route with gm = true
    // Per synth channel, the first General MIDI pan value (0 to 127), or -1.
    std::array<int, 16> firstPan{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint32_t sustainedNoteOffs = 0;  // note-offs that a sustain pedal moved later
};

// The synth level (controller 13 value) for a General MIDI volume and expression.
int gmLevelController(int volume, int expression);

// Converts the file's note and controller messages. Invalid options (a channel out of
// range, a route to a track index or name the file lacks, a route that no note can
// reach because an earlier one takes all its notes, a tick rate that is not finite
// and positive) raise std::invalid_argument; an event whose song tick does not
// fit 32 bits raises MidiFileError.
MidiImport importMidiEvents(const MidiFile& file, const MidiImportOptions& options);

}  // namespace doziveda
