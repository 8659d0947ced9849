/*
 * Parses a Standard MIDI File image into per-track channel messages, one tempo map and the time
 * signatures, then converts those messages into song events on the 16 synth channels. readMidiFile
 * checks the header and hands each MTrk chunk to a TrackReader. The readers append tempo changes
 * and time signatures to vectors shared by every track, and only after all tracks are read are
 * these sorted and turned into a TempoMap. TempoMap keeps time as an integer count of units per
 * segment, so ticks map exactly to seconds and song ticks. importMidiEvents checks the routes,
 * walks every track's messages in one tick-ordered pass so that per-channel program, volume,
 * expression and sustain follow time, then sorts what it emitted by tick, track and message index.
 */
#include "authoring/midi_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "render/gm_input.h"

namespace doziveda {

namespace {

// The reader's error: where, then what.
[[noreturn]] void malformed(int track, size_t offset, const std::string& what) {
    // kNoTrack stands for the header or the file as a whole. For example, track 2 and offset 181
    // give "MIDI track 2, byte 181: what", and both values also travel in the exception's fields.
    std::string where = track == MidiFileError::kNoTrack ? "MIDI file" : "MIDI track " + std::to_string(track);
    if (offset != MidiFileError::kNoOffset) where += ", byte " + std::to_string(offset);
    throw MidiFileError(where + ": " + what, track, offset);
}

// Gives two uppercase hex digits after 0x from the low 8 bits only, so 0xF4 gives "0xF4".
std::string hexByte(uint32_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(b >> 4) & 15] + digits[b & 15];
}

// Reads n bytes, most significant first, so n must be at most 4; bytes 00 07 A1 20 give 500000.
// The caller must already have checked that all n bytes lie in the buffer.
uint32_t loadBigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Reads one track chunk's events. Every read is checked against the chunk's end,
// and every pass of the event loop consumes at least one byte.
class TrackReader {
public:
    // begin and end are absolute file offsets of the chunk body, so error offsets count from the
    // start of the file. tempo and timeSignatures are shared by every track of the file.
    TrackReader(const uint8_t* file, size_t begin, size_t end, int track, bool timecode,
                std::vector<TempoChange>& tempo, std::vector<TimeSignature>& timeSignatures)
        : file_(file),
          pos_(begin),
          end_(end),
          track_(track),
          timecode_(timecode),
          tempo_(tempo),
          timeSignatures_(timeSignatures) {}

    // Decodes events until an end-of-track meta event or the chunk's end. Channel messages go into
    // the track, tempo and time-signature metas go into the shared vectors, and SysEx and other
    // metas are only counted.
    MidiTrack read() {
        MidiTrack out;
        uint64_t tick = 0;  // deltas are at most 2^28 - 1 and one costs a byte: no overflow
        uint32_t runningStatus = 0;
        bool named = false;
        while (pos_ < end_) {
            const size_t eventStart = pos_;
            tick += readVariableLength();
            // Checked after every delta, so the cast below is exact; a track whose deltas add up
            // past 2^32 - 1 is refused rather than wrapped.
            if (tick > std::numeric_limits<uint32_t>::max()) {
                fail(eventStart, "the event lies past MIDI tick 4294967295");
            }
            const uint32_t now = static_cast<uint32_t>(tick);
            // Updated on every event, so the end-of-track event, when present, sets the final
            // value.
            out.endTick = now;

            // A byte with its top bit clear is a data byte: it reuses the last channel status and
            // stays unread for the message itself.
            uint32_t status = peekByte();
            if (status & 0x80) {
                ++pos_;
            } else if (runningStatus == 0) {
                fail(pos_, "data byte " + hexByte(status) + " with no status before it (running status unset)");
            } else {
                status = runningStatus;
            }

            // Only channel statuses (0x80 to 0xEF) set running status. SysEx and meta events leave
            // it unchanged, so a data byte after a meta event continues the last channel message.
            if (status < 0xF0) {
                runningStatus = status;
                out.messages.push_back(readChannelMessage(status, now));
            } else if (status == 0xF0 || status == 0xF7) {
                // SysEx in either form is a length followed by that many bytes, skipped whole.
                skip(readVariableLength());
                ++out.sysExCount;
            } else if (status == 0xFF) {
                // A meta event is a type byte, a length, then data. The data is skipped before
                // branching, so every branch below leaves the cursor past the event.
                const uint32_t type = readDataByte();
                const size_t dataStart = pos_;
                const uint32_t length = readVariableLength();
                const uint8_t* data = skip(length);
                // End of track returns at once, so any bytes after it in the chunk are never
                // examined.
                if (type == 0x2F) return out;
                // In timecode files a tempo event falls through to the last branch and counts as
                // ignored.
                if (type == 0x51 && !timecode_) {
                    if (length != 3) fail(dataStart, "tempo event of " + std::to_string(length) + " bytes, not 3");
                    const uint32_t microseconds = loadBigEndian(data, 3);
                    // 0 would give ticks of no duration, and TempoMap::metrical refuses it too.
                    if (microseconds == 0)
                        fail(static_cast<size_t>(data - file_), "tempo of 0 microseconds per quarter note");
                    // Kept in this track's tick order only; TempoMap::metrical sorts the changes
                    // of all tracks together.
                    tempo_.push_back({now, microseconds});
                } else if (type == 0x03 && !named) {
                    out.name.assign(reinterpret_cast<const char*>(data), length);
                    while (!out.name.empty() && out.name.back() == '\0') out.name.pop_back();
                    named = true;
                } else {
                    // A time signature (numerator, power of two of the denominator, then
                    // two bytes of metronome and 32nd-note counts) counts here too: it
                    // gives bars, and no message's time.
                    constexpr uint32_t kHighestDenominatorPower = 7;  // 128th notes
                    // Kept only with at least two bytes, a nonzero numerator and a denominator
                    // power of 7 or less; data 06 03 is 6/8. Kept or not, it is counted as
                    // ignored.
                    if (type == 0x58 && length >= 2 && data[0] != 0 && data[1] <= kHighestDenominatorPower) {
                        timeSignatures_.push_back({now, data[0], data[1]});
                    }
                    ++out.ignoredMetaCount;
                }
            } else {
                // Any other status from 0xF1 up lands here. It was read from the file, not taken
                // from running status, so pos_ - 1 is its offset.
                fail(pos_ - 1, "status byte " + hexByte(status) + " cannot appear in a MIDI file");
            }
        }
        return out;  // no end-of-track event: the chunk's end ends the track
    }

private:
    [[noreturn]] void fail(size_t offset, const std::string& what) const { malformed(track_, offset, what); }

    // Written as end_ - pos_ < n because pos_ never exceeds end_, so a huge n such as a SysEx
    // length of 2^28 - 1 cannot overflow the test.
    void need(size_t n) const {
        if (end_ - pos_ < n) {
            fail(pos_, "the track chunk ends in the middle of an event (needs " + std::to_string(n) + " more bytes, " +
                           std::to_string(end_ - pos_) + " left)");
        }
    }

    uint32_t peekByte() const {
        need(1);
        return file_[pos_];
    }

    // Returns a pointer to the skipped bytes inside the file buffer; need() has already placed
    // them within the chunk.
    const uint8_t* skip(size_t n) {
        need(n);
        const uint8_t* p = file_ + pos_;
        pos_ += n;
        return p;
    }

    // A byte with bit 7 set where data is expected is an error, never a new status.
    uint32_t readDataByte() {
        const uint32_t b = peekByte();
        if (b & 0x80) fail(pos_, "byte " + hexByte(b) + " has its top bit set where a data byte is expected");
        ++pos_;
        return b;
    }

    // A variable-length quantity: 7 bits a byte, most significant first, the top bit
    // set on every byte but the last; at most 4 bytes (28 bits).
    uint32_t readVariableLength() {
        // Kept so the error offset points at the quantity's first byte.
        const size_t start = pos_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = peekByte();
            ++pos_;
            // For example, bytes 81 7F give 0x01, then (1 << 7) | 0x7F = 255. Four bytes hold at
            // most 28 bits, so the shifts lose nothing.
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        fail(start, "variable-length quantity longer than 4 bytes");
    }

    // status is already resolved from running status; its low nibble is the channel.
    MidiMessage readChannelMessage(uint32_t status, uint32_t tick) {
        MidiMessage m{tick, MidiMessageKind::noteOff, static_cast<uint8_t>(status & 0x0F), 0, 0};
        const uint32_t kind = status & 0xF0;
        m.data1 = static_cast<uint8_t>(readDataByte());
        // Program change and channel pressure carry one data byte, so their data2 stays 0.
        if (kind != 0xC0 && kind != 0xD0) m.data2 = static_cast<uint8_t>(readDataByte());
        switch (kind) {
            case 0x80:
                m.kind = MidiMessageKind::noteOff;
                // Release velocity is dropped: every note-off has data2 0.
                m.data2 = 0;
                break;
            // A note-on with velocity 0 becomes a note-off, so kind noteOn always has a velocity
            // of 1 to 127.
            case 0x90: m.kind = m.data2 == 0 ? MidiMessageKind::noteOff : MidiMessageKind::noteOn; break;
            case 0xA0: m.kind = MidiMessageKind::keyPressure; break;
            case 0xB0: m.kind = MidiMessageKind::controller; break;
            case 0xC0: m.kind = MidiMessageKind::programChange; break;
            case 0xD0: m.kind = MidiMessageKind::channelPressure; break;
            // Only 0xE0 can reach here: the status is below 0xF0 and has bit 7 set.
            default: m.kind = MidiMessageKind::pitchBend; break;
        }
        return m;
    }

    const uint8_t* file_;
    size_t pos_;
    size_t end_;
    int track_;
    bool timecode_;
    std::vector<TempoChange>& tempo_;
    std::vector<TimeSignature>& timeSignatures_;
};

}  // namespace

// TempoMap

TempoMap TempoMap::metrical(uint32_t ticksPerQuarter, std::vector<TempoChange> changes) {
    // This is the range of the 15-bit metrical division field of a MIDI header.
    if (ticksPerQuarter < 1 || ticksPerQuarter > 0x7FFF) {
        throw std::invalid_argument("ticks per quarter note must be 1 to 32767, not " +
                                    std::to_string(ticksPerQuarter));
    }
    // The sort is stable, so of several changes at one tick the last one given stays last and wins
    // in the merge below.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    TempoMap map;
    // A default map already holds a tick-0 entry. Clearing it means the default is pushed once,
    // and a change at tick 0 then replaces it.
    map.changes_.clear();
    map.changes_.push_back({0, kDefaultMicrosecondsPerQuarter});
    for (const TempoChange& c : changes) {
        // Each change is checked: 0 would give zero-length ticks, and 16777215 is the largest
        // value of a 3-byte tempo.
        if (c.microsecondsPerQuarter < 1 || c.microsecondsPerQuarter > 0xFFFFFF) {
            throw std::invalid_argument("tempo must be 1 to 16777215 microseconds per quarter note, not " +
                                        std::to_string(c.microsecondsPerQuarter));
        }
        // A change at the same tick as the last kept entry overwrites it, leaving one entry per
        // distinct tick; {0, 400000} replaces the default.
        if (c.tick == map.changes_.back().tick) {
            map.changes_.back() = c;
        } else {
            map.changes_.push_back(c);
        }
    }
    // Units of 1 / (ticksPerQuarter x 10^6) s: a tick at t us per quarter lasts t units.
    // At most 2^32 ticks of at most 2^24 units: the count fits 64 bits.
    map.unitsPerSecond_ = uint64_t{ticksPerQuarter} * 1000000u;
    map.segments_.clear();
    uint64_t elapsed = 0;
    for (size_t i = 0; i < map.changes_.size(); ++i) {
        const TempoChange& c = map.changes_[i];
        if (i > 0) {
            const TempoChange& before = map.changes_[i - 1];
            // Each segment stores the units elapsed at its start. At 480 ticks per quarter with a
            // change to 250000 at tick 960, elapsed is 960 x 500000 = 480000000 units, exactly 1 s
            // at 480000000 units per second.
            elapsed += uint64_t{c.tick - before.tick} * before.microsecondsPerQuarter;
        }
        map.segments_.push_back({c.tick, c.microsecondsPerQuarter, elapsed});
    }
    return map;
}

TempoMap TempoMap::timecode(uint32_t framesPerSecond, uint32_t ticksPerFrame) {
    if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) {
        throw std::invalid_argument("timecode must be 24, 25, 29 or 30 frames per second, not " +
                                    std::to_string(framesPerSecond));
    }
    if (ticksPerFrame < 1 || ticksPerFrame > 255) {
        throw std::invalid_argument("ticks per frame must be 1 to 255, not " + std::to_string(ticksPerFrame));
    }
    TempoMap map;
    map.changes_.clear();
    // 29 stands for 30000/1001 frames per second: a tick lasts 1001 units of
    // 1 / (30000 x ticksPerFrame) s. Other rates: 1 unit of 1 / (fps x ticksPerFrame) s.
    const bool dropFrame = framesPerSecond == 29;
    // For 29 fps with 80 ticks per frame, there are 30000 x 80 = 2400000 units per second at 1001
    // units per tick, so 2400 ticks last 1.001 s.
    map.unitsPerSecond_ = uint64_t{dropFrame ? 30000u : framesPerSecond} * ticksPerFrame;
    // One segment from tick 0, with changes_ left empty, which is how isTimecode() tells. At 25
    // fps and 40 ticks per frame, tick 1000 is 1 s.
    map.segments_ = {{0, dropFrame ? 1001u : 1u, 0}};
    return map;
}

// upper_bound finds the first segment after tick, so the one before it is the last segment
// starting at or before tick.
uint64_t TempoMap::unitsAt(uint32_t tick) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint32_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *(after - 1);  // segments_[0].tick is 0
    // s.tick <= tick, so the difference is never negative. Segment {960, 250000, 480000000} at
    // tick 1440 gives 480000000 + 480 x 250000 = 600000000 units.
    return s.elapsed + uint64_t{tick - s.tick} * s.scale;
}

double TempoMap::secondsAt(uint32_t tick) const {
    // Dividing the exact integer count once means the result is rounded only once.
    return static_cast<double>(unitsAt(tick)) / static_cast<double>(unitsPerSecond_);
}

uint64_t TempoMap::songTickAt(uint32_t tick, double ticksPerSecond) const {
    constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
    // Whole rates from 1 to 2^32 take the exact integer path; fractional rates such as 29.97 use
    // floating point.
    if (ticksPerSecond >= 1.0 && ticksPerSecond <= 4294967296.0 && ticksPerSecond == std::floor(ticksPerSecond)) {
        // floor(units x rate / unitsPerSecond + 1/2), in integers: below 2^56 x 2^32.
        using Wide = unsigned __int128;
        const Wide scaled = Wide{unitsAt(tick)} * static_cast<uint64_t>(ticksPerSecond);
        // Adding unitsPerSecond to twice the product before dividing by twice unitsPerSecond
        // rounds halves up. For 600000000 units at 960 per second and 480000000 units per second:
        // 1152480000000 / 960000000 floors to 1200, which is 1.25 s.
        const Wide rounded = (2 * scaled + unitsPerSecond_) / (Wide{2} * unitsPerSecond_);
        // Only a rate near 2^32 with a late tick can exceed 64 bits; the result then saturates.
        return rounded > kSaturated ? kSaturated : static_cast<uint64_t>(rounded);
    }
    // floor(x + 0.5) rounds halves up, as the integer path does.
    const double t = std::floor(secondsAt(tick) * ticksPerSecond + 0.5);
    if (!(t < 18446744073709551616.0)) return kSaturated;  // 2^64; also catches NaN
    return static_cast<uint64_t>(t);
}

// Reading

MidiFile readMidiFile(const std::vector<uint8_t>& bytes) {
    const uint8_t* file = bytes.data();
    const size_t size = bytes.size();
    constexpr int kHeader = MidiFileError::kNoTrack;
    if (size < 4 || std::string_view(reinterpret_cast<const char*>(file), 4) != "MThd") {
        malformed(kHeader, 0, "not a MIDI file (it does not start with MThd)");
    }
    // 14 bytes are the 4-byte tag, the 4-byte length and 6 bytes of format, track count and
    // division, all read below.
    if (size < 14) malformed(kHeader, size, "the file ends inside the header (" + std::to_string(size) + " bytes)");
    const uint32_t headerLength = loadBigEndian(file + 4, 4);
    if (headerLength < 6)
        malformed(kHeader, 4, "header chunk of " + std::to_string(headerLength) + " bytes, less than 6");
    // Written as size - 8, which is safe because size is at least 14, so a length near 2^32 cannot
    // overflow. A header longer than 6 bytes is accepted; track search starts after it.
    if (headerLength > size - 8) {
        malformed(kHeader, 4,
                  "header chunk of " + std::to_string(headerLength) + " bytes runs past the end of the " +
                      std::to_string(size) + "-byte file");
    }

    MidiFile out;
    out.format = loadBigEndian(file + 8, 2);
    const uint32_t declaredTracks = loadBigEndian(file + 10, 2);
    const uint32_t division = loadBigEndian(file + 12, 2);
    // Only formats 0 and 1 pass. The track count is not checked against the format, so a format 0
    // file with several tracks reads them all.
    if (out.format == 2) malformed(kHeader, 8, "format 2 (independent sequences) is not supported; use format 0 or 1");
    if (out.format > 2) malformed(kHeader, 8, "unknown format " + std::to_string(out.format));
    const bool timecode = (division & 0x8000) != 0;
    if (timecode) {
        // The high byte is minus the frame rate; the low byte counts ticks per frame.
        out.ticksPerQuarter = 0;
        // The high byte is the frame rate negated in two's complement: 0xE7 gives 256 - 231 = 25.
        out.framesPerSecond = 256 - (division >> 8);
        out.ticksPerFrame = division & 0xFF;
        const uint32_t fps = out.framesPerSecond;
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
            malformed(kHeader, 12,
                      "timecode division with " + std::to_string(fps) + " frames per second (24, 25, 29, 30)");
        }
        if (out.ticksPerFrame == 0) malformed(kHeader, 13, "timecode division with 0 ticks per frame");
    } else {
        out.ticksPerQuarter = division;
        if (division == 0) malformed(kHeader, 12, "division of 0 ticks per quarter note");
    }

    // Filled by every track reader and given to TempoMap::metrical once all tracks are read, so a
    // tempo change in any track applies to all of them.
    std::vector<TempoChange> tempo;
    size_t pos = 8 + size_t{headerLength};
    // Only MTrk chunks count toward declaredTracks; other chunks are skipped uncounted, and
    // running out of file first is an error.
    while (out.tracks.size() < declaredTracks) {
        const int track = static_cast<int>(out.tracks.size());
        // Each chunk needs an 8-byte tag and length. pos never passes size, because each chunk's
        // length was checked before pos moved past it.
        if (size - pos < 8) {
            malformed(
                track, pos,
                "the file ends after " + std::to_string(track) + " of " + std::to_string(declaredTracks) + " tracks");
        }
        const uint32_t length = loadBigEndian(file + pos + 4, 4);
        const size_t body = pos + 8;
        // Compared against size - body so that a 4-byte length near 2^32 cannot overflow.
        if (length > size - body) {
            malformed(track, pos,
                      "chunk of " + std::to_string(length) + " bytes runs past the end of the " + std::to_string(size) +
                          "-byte file");
        }
        // The pos update below skips unknown chunk types whole.
        if (std::string_view(reinterpret_cast<const char*>(file + pos), 4) == "MTrk") {
            out.tracks.push_back(
                TrackReader(file, body, body + length, track, timecode, tempo, out.timeSignatures).read());
        }
        pos = body + length;
    }

    // The header checks above already bound the division and every tempo event's value, so neither
    // factory throws here.
    out.tempo = timecode ? TempoMap::timecode(out.framesPerSecond, out.ticksPerFrame)
                         : TempoMap::metrical(out.ticksPerQuarter, std::move(tempo));
    // The sort is stable, so of several signatures at one tick the one read last stays last.
    std::stable_sort(out.timeSignatures.begin(), out.timeSignatures.end(),
                     [](const TimeSignature& a, const TimeSignature& b) { return a.tick < b.tick; });
    return out;
}

MidiFile readMidiFile(const std::string& path) {
    // Enough for any real song; a bound that also ends the read of an endless device.
    constexpr size_t kMaxFileBytes = size_t{256} << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MidiFileError("cannot open " + path);
    // A file's size is checked before any of it is read; a pipe or device is read
    // up to the bound.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > kMaxFileBytes &&
        !error) {
        throw MidiFileError(path + " is larger than 256 MiB, too large for a MIDI file");
    }
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // Reads in 64 KiB blocks. gcount gives the size of a short last block, and a short read ends
    // the loop.
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Checked after each block, so at most one block past the limit is held before the throw.
        if (bytes.size() > kMaxFileBytes) {
            throw MidiFileError(path + " is larger than 256 MiB, too large for a MIDI file");
        }
    }
    // bad() marks a read error; the normal end of file sets only eof and fail.
    if (in.bad()) throw MidiFileError("cannot read " + path);
    try {
        return readMidiFile(bytes);
    } catch (const MidiFileError& e) {
        // Rethrows with the path prefixed, keeping the track and the offset.
        throw MidiFileError(path + ": " + e.what(), e.track, e.offset);
    }
}

// Import

int gmLevelController(int volume, int expression) {
    // Import emits this value as controller 13 whenever volume or expression moves on a gm route.
    return GmInput::levelController(volume, expression);
}

namespace {

using NoteSet = std::array<uint64_t, 2>;  // bit n % 64 of word n / 64: note n

NoteSet noteSetOf(const MidiRoute& route) {
    NoteSet set{0, 0};
    // An empty notes list means every note, so all 128 bits are set.
    if (route.notes.empty()) return {~uint64_t{0}, ~uint64_t{0}};
    for (const auto& [low, high] : route.notes) {
        // Range (60, 62) sets bits 60 to 62 of word 0; notes 64 to 127 use word 1 at bit n - 64.
        for (int n = low; n <= high && n < 128; ++n) set[n / 64] |= uint64_t{1} << (n % 64);
    }
    return set;
}

// note must be 0 to 127.
bool holds(const NoteSet& set, int note) {
    return (set[note / 64] >> (note % 64)) & 1;
}

// An event with the position of the message it came from, for the final order.
struct Placed {
    ImportedEvent event;
    int track;
    uint32_t index;
};

}  // namespace

// Checks the routes, makes one pass over all messages in tick order while keeping per-MIDI-channel
// state, then stably sorts what it emitted.
MidiImport importMidiEvents(const MidiFile& file, const MidiImportOptions& options) {
    constexpr int kChannels = 16;
    constexpr uint32_t kControllers = 34;  // the synth's controllers are 0 to 33
    constexpr int kLevelController = 13;
    const double rate = options.ticksPerSecond;
    // !(rate > 0.0) also catches NaN.
    if (!std::isfinite(rate) || !(rate > 0.0)) {
        throw std::invalid_argument("song ticks per second must be finite and positive, not " + std::to_string(rate));
    }
    const int trackCount = static_cast<int>(file.tracks.size());
    const size_t routeCount = options.routes.size();
    std::vector<NoteSet> noteSets;
    bool selectsProgram = false;
    for (size_t r = 0; r < routeCount; ++r) {
        const MidiRoute& route = options.routes[r];
        const std::string which = "MIDI route " + std::to_string(r) + ": ";
        if (route.synthChannel < 0 || route.synthChannel >= kChannels) {
            throw std::invalid_argument(which + "synth channel " + std::to_string(route.synthChannel) +
                                        " is not 0 to 15");
        }
        if (route.midiChannel < -1 || route.midiChannel >= kChannels) {
            throw std::invalid_argument(which + "MIDI channel " + std::to_string(route.midiChannel) +
                                        " is not 0 to 15");
        }
        if (route.playAs < -1 || route.playAs > 127) {
            throw std::invalid_argument(which + "note " + std::to_string(route.playAs) + " is not 0 to 127");
        }
        if (route.program < -1 || route.program > 127) {
            throw std::invalid_argument(which + "program " + std::to_string(route.program) + " is not 0 to 127");
        }
        for (const auto& [low, high] : route.notes) {
            if (low > high || high > 127) {
                throw std::invalid_argument(which + "note range " + std::to_string(low) + " to " +
                                            std::to_string(high) + " is not within 0 to 127, low to high");
            }
        }
        if (route.track < -1 || route.track >= trackCount) {
            throw std::invalid_argument(which + "track " + std::to_string(route.track) + " is not in the file (" +
                                        std::to_string(trackCount) + " tracks)");
        }
        if (!route.trackName.empty() && std::none_of(file.tracks.begin(), file.tracks.end(),
                                                     [&](const MidiTrack& t) { return t.name == route.trackName; })) {
            throw std::invalid_argument(which + "no track is named \"" + route.trackName + "\"");
        }
        selectsProgram = selectsProgram || route.program >= 0;
        noteSets.push_back(noteSetOf(route));
        // A route whose every note an earlier route takes would receive no note.
        for (size_t e = 0; e < r; ++e) {
            const MidiRoute& earlier = options.routes[e];
            // Route e covers r when each of e's selectors is unset or equal to r's and r's notes
            // are a subset of e's. Route e on channel 9 with no notes covers r on channel 9 with
            // notes 36 to 36.
            const bool covers = (earlier.track < 0 || earlier.track == route.track) &&
                                (earlier.trackName.empty() || earlier.trackName == route.trackName) &&
                                (earlier.midiChannel < 0 || earlier.midiChannel == route.midiChannel) &&
                                (earlier.program < 0 || earlier.program == route.program) &&
                                (noteSets[r][0] & ~noteSets[e][0]) == 0 && (noteSets[r][1] & ~noteSets[e][1]) == 0;
            if (covers) {
                throw std::invalid_argument(which + "no note can reach it: route " + std::to_string(e) +
                                            " before it takes every note it matches (split a MIDI channel with "
                                            "`notes` or `program`)");
            }
        }
    }

    MidiImport out;
    // Maps a MIDI tick to a song tick through the file's tempo map; a result past 32 bits is
    // reported as a malformed file for that track.
    auto songTick = [&](int track, uint32_t midiTick) {
        const uint64_t t = file.tempo.songTickAt(midiTick, rate);
        if (t > std::numeric_limits<uint32_t>::max()) {
            malformed(track, MidiFileError::kNoOffset,
                      "MIDI tick " + std::to_string(midiTick) + " falls at song tick " + std::to_string(t) +
                          ", past the last song tick 4294967295");
        }
        return static_cast<uint32_t>(t);
    };

    // Program, volume, expression and sustain live on the MIDI channel across
    // tracks, so the messages are walked in time order.
    struct Position {
        uint32_t tick;
        int track;
        uint32_t index;
    };
    std::vector<Position> order;
    for (int t = 0; t < trackCount; ++t) {
        const MidiTrack& track = file.tracks[t];
        for (uint32_t i = 0; i < track.messages.size(); ++i) order.push_back({track.messages[i].tick, t, i});
        out.ignored.sysEx += track.sysExCount;
        out.ignored.meta += track.ignoredMetaCount;
        // endTick is the latest track end in song ticks; notes still held by a pedal are released
        // at it.
        out.endTick = std::max(out.endTick, songTick(t, track.endTick));
    }
    // The sort is stable, so messages at one tick keep track order, then file order, and channel
    // state changes apply in that order.
    std::stable_sort(order.begin(), order.end(), [](const Position& a, const Position& b) { return a.tick < b.tick; });

    // Per MIDI channel, before any message: program 0, volume 100, expression 127 and sustain off.
    int program[kChannels] = {};
    int volume[kChannels];
    int expression[kChannels];
    bool sustain[kChannels] = {};
    std::fill(std::begin(volume), std::end(volume), 100);
    std::fill(std::begin(expression), std::end(expression), 127);
    // The route taken by the latest note-on of each track, MIDI channel and note;
    // and each note-off a sustain holds back (synth channel x 256 + note played), or -1.
    std::unordered_map<uint64_t, int> noteTarget;
    // Indexed by MIDI channel and source note. Synth channel 5 playing note 40 is stored as 5 x
    // 256 + 40 = 1320.
    std::vector<std::array<int, 128>> heldOff(kChannels);
    for (auto& held : heldOff) held.fill(-1);
    std::vector<Placed> placed;
    auto emit = [&](int synth, uint32_t tick, ImportedEvent::Kind kind, int data1, int data2, const Position& at) {
        placed.push_back(
            {{static_cast<uint8_t>(synth), tick, kind, static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)},
             at.track,
             at.index});
    };
    // Tests every selector except notes and program: track index, track name and MIDI channel.
    auto baseMatch = [&](const MidiRoute& route, int t, int ch) {
        return (route.track < 0 || route.track == t) &&
               (route.trackName.empty() || route.trackName == file.tracks[t].name) &&
               (route.midiChannel < 0 || route.midiChannel == ch);
    };

    for (const Position& at : order) {
        const MidiTrack& track = file.tracks[at.track];
        const MidiMessage& m = track.messages[at.index];
        const int ch = m.channel;
        const uint32_t tick = songTick(at.track, m.tick);

        if (m.kind == MidiMessageKind::noteOn || m.kind == MidiMessageKind::noteOff) {
            const int note = m.data1;
            // The route that takes the note: an index, routeCount for the channel
            // numbered like the MIDI channel, or -1 for none.
            int taken = -1;
            // The key packs the track above a 4-bit channel and a 7-bit note: track 1, channel 9,
            // note 36 gives 2048 + 1152 + 36 = 3236.
            const uint64_t key = uint64_t(at.track) << 11 | uint64_t(ch) << 7 | uint64_t(note);
            const auto earlier = noteTarget.find(key);
            // A note-off reuses the route of the latest note-on with its key, even after a program
            // change. A note-off with no earlier note-on is routed like a new note.
            if (m.kind == MidiMessageKind::noteOff && earlier != noteTarget.end()) {
                taken = earlier->second;
            } else {
                for (size_t r = 0; r < routeCount && taken < 0; ++r) {
                    const MidiRoute& route = options.routes[r];
                    if (baseMatch(route, at.track, ch) && (route.program < 0 || route.program == program[ch]) &&
                        holds(noteSets[r], note)) {
                        taken = int(r);
                    }
                }
                // routeCount marks the fallback: the synth channel numbered like the MIDI channel,
                // with no transposition and no General MIDI handling.
                if (taken < 0 && !options.dropUnmapped) taken = int(routeCount);
            }
            if (taken < 0) {
                ++out.ignored.unmapped;
                continue;
            }
            const MidiRoute* route = taken < int(routeCount) ? &options.routes[size_t(taken)] : nullptr;
            const int target = route != nullptr ? route->synthChannel : ch;
            const bool gm = route != nullptr && route->gm;
            int played = note;
            if (route != nullptr)
                played = route->playAs >= 0 ? route->playAs : std::clamp(note + route->transpose, 0, 127);
            // Held note-offs are keyed by MIDI channel and source note, not by track, and they
            // carry their own synth channel and played note.
            if (heldOff[ch][note] >= 0) {  // a held note sounds again: its note-off first
                emit(heldOff[ch][note] >> 8, tick, ImportedEvent::Kind::noteOff, heldOff[ch][note] & 127, 0, at);
                heldOff[ch][note] = -1;
            }
            if (m.kind == MidiMessageKind::noteOn) {
                // Recorded on note-on only and never erased, so later note-offs of the same key
                // reuse it.
                noteTarget[key] = taken;
                emit(target, tick, ImportedEvent::Kind::noteOn, played, m.data2, at);
            } else if (gm && sustain[ch]) {
                heldOff[ch][note] = target << 8 | played;
                ++out.sustainedNoteOffs;
            } else {
                emit(target, tick, ImportedEvent::Kind::noteOff, played, 0, at);
            }
            // Set for every note event of a gm route, a held note-off included.
            if (gm) out.gmChannels |= 1u << target;
            continue;
        }

        // The program is the MIDI channel's, whichever track sets it and whether or not
        // a route takes the change itself.
        if (m.kind == MidiMessageKind::programChange) program[ch] = m.data1;

        // The synth channels of the first route that matches, leaving notes and
        // program aside, and of the later routes that split the same messages by
        // notes or program; each once, with the kind of the first route naming it.
        int targets[kChannels];
        // Synth channels are 0 to 15 and duplicates are skipped, so count never exceeds 16.
        bool targetGm[kChannels];
        int count = 0;
        const MidiRoute* first = nullptr;
        // first is the first base match. A later route joins only with identical track, name and
        // channel selectors, so two routes splitting channel 0 by notes both receive its
        // controllers, while a later catch-all does not.
        for (const MidiRoute& route : options.routes) {
            if (!baseMatch(route, at.track, ch)) continue;
            if (first == nullptr) first = &route;
            if (route.track != first->track || route.trackName != first->trackName ||
                route.midiChannel != first->midiChannel) {
                continue;
            }
            // A channel already listed keeps the gm flag of the first route naming it.
            if (std::find(targets, targets + count, route.synthChannel) != targets + count) continue;
            targets[count] = route.synthChannel;
            targetGm[count] = route.gm;
            ++count;
        }
        if (count == 0 && !options.dropUnmapped) {
            targets[0] = ch;
            targetGm[0] = false;
            count = 1;
        }
        if (count == 0) {
            ++out.ignored.unmapped;
            continue;
        }
        // With any gm target, the MIDI channel's state below is updated once, before the message
        // is emitted to each target.
        const bool anyGm = std::find(targetGm, targetGm + count, true) != targetGm + count;
        switch (m.kind) {
            case MidiMessageKind::controller: break;
            case MidiMessageKind::programChange:
                // Program changes are never emitted. They count as ignored only when no route
                // selects by program and no target is gm.
                if (!selectsProgram && !anyGm) ++out.ignored.programChanges;
                continue;
            case MidiMessageKind::pitchBend: ++out.ignored.pitchBends; continue;
            default: ++out.ignored.aftertouch; continue;
        }

        const int number = m.data1;
        const int value = m.data2;
        if (anyGm) {
            // The state is per MIDI channel and shared by every gm target fed from it.
            if (number == 7) volume[ch] = value;
            if (number == 11) expression[ch] = value;
            if (number == 64) {
                // 64 or above presses the pedal. A release emits every note-off held on this MIDI
                // channel at this tick.
                sustain[ch] = value >= 64;
                if (!sustain[ch]) {
                    for (int note = 0; note < 128; ++note) {
                        if (heldOff[ch][note] < 0) continue;
                        emit(heldOff[ch][note] >> 8, tick, ImportedEvent::Kind::noteOff, heldOff[ch][note] & 127, 0,
                             at);
                        heldOff[ch][note] = -1;
                    }
                }
            }
        }
        // counted makes a message dropped by several targets add one to a count, not one per
        // target.
        bool counted = false;
        for (int k = 0; k < count; ++k) {
            const int synth = targets[k];
            if (!targetGm[k]) {
                // Non-gm targets pass controllers 0 to 33 through unchanged; higher numbers are
                // dropped and counted.
                if (uint32_t(number) >= kControllers) {
                    if (!counted) ++out.ignored.highControllers;
                    counted = true;
                    continue;
                }
                emit(synth, tick, ImportedEvent::Kind::controller, number, value, at);
                continue;
            }
            out.gmChannels |= 1u << synth;
            switch (number) {
                case 7:
                case 11:
                    // Either move recomputes the level from both current values, so volume 100
                    // with the default expression 127 gives the level for 100 x 127 / 127.
                    emit(synth, tick, ImportedEvent::Kind::controller, kLevelController,
                         gmLevelController(volume[ch], expression[ch]), at);
                    break;
                case 10:
                    // Only a channel's first pan is kept; repeating that same value is not counted
                    // as a move.
                    if (out.firstPan[synth] < 0) {
                        out.firstPan[synth] = value;
                    } else if (out.firstPan[synth] != value && !counted) {
                        ++out.ignored.panMoves;
                        counted = true;
                    }
                    break;
                // Sustain only changes the channel state above; nothing is emitted for it.
                case 64: break;
                default:
                    if (!counted) ++out.ignored.gmControllers;
                    counted = true;
                    break;
            }
        }
    }

    // Notes a pedal still holds at the end stop with the song.
    const Position end{0, trackCount, 0};
    // track = trackCount makes these end releases sort after every message event at the same tick.
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int note = 0; note < 128; ++note) {
            if (heldOff[ch][note] >= 0) {
                emit(heldOff[ch][note] >> 8, out.endTick, ImportedEvent::Kind::noteOff, heldOff[ch][note] & 127, 0,
                     end);
            }
        }
    }

    // The sort is stable, so events from one message keep their emission order, such as a released
    // held note-off before the new note-on.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.event.tick != b.event.tick) return a.event.tick < b.event.tick;
        if (a.track != b.track) return a.track < b.track;
        return a.index < b.index;
    });
    out.events.reserve(placed.size());
    for (const Placed& p : placed) out.events.push_back(p.event);
    return out;
}

}  // namespace doziveda
