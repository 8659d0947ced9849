/*
 * Builds a Standard MIDI File in memory: the header chunk, a tempo track, then one track for each
 * MidiWriteTrack in order. Each track body is assembled in its own vector so that putTrack can
 * write the body's length before it. Event times are written as differences from the running tick
 * `at`, which restarts at 0 for every track. putDelta and putVariable encode those differences as
 * variable-length quantities.
 */
#include "authoring/midi_writer.h"

namespace doziveda {

namespace {

// The largest delta that fits in four 7-bit groups, 2^28 - 1.
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // four 7-bit groups

void putU32BigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Collects 7-bit groups from the low end, then emits them high first with bit 7 set on every group
// but the last; 200 gives groups 0x48 and 0x01 and writes 0x81 0x48.
void putVariable(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// Delta time up to tick; long gaps are bridged by empty text events.
void putDelta(std::vector<uint8_t>& out, uint32_t& at, uint32_t tick) {
    // Ticks within a track must not decrease: tick - at is unsigned.
    while (tick - at > kMaxDelta) {
        putVariable(out, kMaxDelta);
        // An empty text meta event (FF 01, length 0) takes up a full kMaxDelta gap without
        // sounding anything.
        out.insert(out.end(), {0xFF, 0x01, 0x00});
        at += kMaxDelta;
    }
    putVariable(out, tick - at);
    at = tick;
}

void putTrack(std::vector<uint8_t>& file, const std::vector<uint8_t>& body) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putU32BigEndian(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

}  // namespace

std::vector<uint8_t> writeMidiFile(const std::vector<MidiWriteTrack>& tracks, uint32_t ticksPerQuarter,
                                   uint32_t microsecondsPerQuarter) {
    // 'MThd', chunk length 6, then format 1.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    // One more than the list because the tempo track comes first.
    const uint32_t trackCount = static_cast<uint32_t>(tracks.size()) + 1;
    file.push_back(static_cast<uint8_t>(trackCount >> 8));
    file.push_back(static_cast<uint8_t>(trackCount));
    // The division word has its top bit clear when it counts ticks per quarter, which limits
    // ticksPerQuarter to 32,767.
    file.push_back(static_cast<uint8_t>(ticksPerQuarter >> 8));
    file.push_back(static_cast<uint8_t>(ticksPerQuarter));

    // Delta 0, set-tempo meta with a 24-bit big-endian value (500,000 gives 07 A1 20), delta 0,
    // end of track.
    std::vector<uint8_t> tempo = {0x00,
                                  0xFF,
                                  0x51,
                                  0x03,
                                  static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                                  static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                                  static_cast<uint8_t>(microsecondsPerQuarter),
                                  0x00,
                                  0xFF,
                                  0x2F,
                                  0x00};
    putTrack(file, tempo);

    for (const MidiWriteTrack& track : tracks) {
        std::vector<uint8_t> body;
        if (!track.name.empty()) {
            body.insert(body.end(), {0x00, 0xFF, 0x03});
            putVariable(body, static_cast<uint32_t>(track.name.size()));
            body.insert(body.end(), track.name.begin(), track.name.end());
        }
        uint32_t at = 0;
        for (const MidiWriteEvent& e : track.events) {
            putDelta(body, at, e.tick);
            // Every event carries its own status byte. Data bytes are masked to 7 bits so that
            // none can be mistaken for a status byte.
            body.insert(body.end(),
                        {e.status, static_cast<uint8_t>(e.data1 & 0x7F), static_cast<uint8_t>(e.data2 & 0x7F)});
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        putTrack(file, body);
    }
    return file;
}

}  // namespace doziveda
