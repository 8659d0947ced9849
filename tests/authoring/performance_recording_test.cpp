// The recording of a live part: imported back with the MIDI import at the song's tick
// rate, every event lands in the slice where it was heard, in the order it was
// played, and the song with the part written in renders the samples that were heard.
#include "authoring/performance_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "authoring/midi_file.h"
#include "render/block_renderer.h"
#include "render/grid_renderer.h"
#include "render/live_input.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

struct Played {
    int64_t frame;
    uint8_t status, data1, data2;
};
// A drum pad struck and released at one frame (and in one slice), a note-off on a
// slice start (it counts in the slice before), a repeated note whose new note-on
// comes before the old note-off at the same frame, controllers beside notes, two
// channels, a chord.
const Played kPart[] = {
    {90, 0x90, 60, 100}, {300, 0x90, 36, 127}, {300, 0x80, 36, 0},  {333, 0xB0, 2, 30},  {512, 0x80, 60, 0},
    {600, 0x91, 48, 90}, {600, 0x91, 52, 90},  {610, 0xB1, 13, 70}, {700, 0x90, 64, 120}, {700, 0x80, 64, 0},
    {1200, 0x80, 64, 0}, {1210, 0x90, 64, 50}, {1220, 0x81, 48, 0}, {1230, 0x81, 52, 0},  {4000, 0x80, 64, 0},
};
constexpr uint32_t kFrames = 6144;

SongWriter baseSong(double samplesPerTick) {
    SongWriter song = fixtures::sawSong(0);
    Channel& second = song.synth().channels[1];  // a second playable channel, a square
    second.enabled = 1;
    second.polyphony = 4;
    second.pan = 0.5f;
    second.volume = 1.0f;
    second.level = 0.8f;
    Oscillator& square = second.patches[0].oscillators[0];
    square.flags = kFlagEnabled;
    square.waveform = 1;
    square.level = 0.5f;
    square.attack = 1.0f;
    square.sustain = 0.6f;
    square.release = 1.0f;
    song.setSamplesPerTick(samplesPerTick);
    return song;
}

// The song's own note, on channel 0 from frame 2048 for about 500 frames.
void addSongNote(SongWriter& song, double samplesPerTick) {
    song.addNote(0, static_cast<int64_t>(std::ceil(2048 / samplesPerTick)),
                 static_cast<int64_t>(std::ceil(500 / samplesPerTick)), 50, 80);
}

// Plays the part live over the song (one song note of its own on channel 0 in slices
// the part leaves alone) and records it; returns the float output.
std::vector<float> playLive(double samplesPerTick, PerformanceRecording& recording) {
    SongWriter song = baseSong(samplesPerTick);
    addSongNote(song, samplesPerTick);
    const std::vector<uint8_t> image = song.write();
    Player player;
    player.load(image.data(), image.size(), {});
    LiveInput live;
    live.listen({[](void* r, const Event& e) { static_cast<PerformanceRecording*>(r)->add(e); }, &recording});
    for (const Played& p : kPart) EXPECT_TRUE(live.add(p.frame, p.status, p.data1, p.data2));
    GridRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.input = &live;
    renderer.startPlayback();
    std::vector<int16_t> pcm(2 * kFrames);
    std::vector<float> floats(2 * kFrames);
    renderer.render(pcm.data(), kFrames, floats.data());
    return floats;
}

MidiImport importBack(const PerformanceRecording::Written& written, double samplesPerTick) {
    MidiImportOptions options;
    options.ticksPerSecond = 44100.0 / samplesPerTick;
    return importMidiEvents(readMidiFile(written.bytes), options);
}

TEST(PerformanceRecording, ImportsBackToTheSamplesHeard) {
    // 960 ticks a second (the song text's default), 4410, a tick a frame.
    for (const double spt : {44100.0 / 960.0, 10.0, 1.0}) {
        PerformanceRecording recording(spt);
        const std::vector<float> heard = playLive(spt, recording);
        const PerformanceRecording::Written written = recording.write();
        ASSERT_TRUE(written.exact) << spt << ": " << written.why;
        const MidiImport imported = importBack(written, spt);
        ASSERT_EQ(imported.events.size(), std::size(kPart)) << spt;

        // Each event in the slice where it was dispatched.
        const std::vector<PerformanceRecording::Placed> placed = recording.place();
        for (const ImportedEvent& e : imported.events) {
            const auto at = std::find_if(placed.begin(), placed.end(), [&](const PerformanceRecording::Placed& p) {
                return p.tick == e.tick && (p.event.status & 0x0F) == e.synthChannel && p.event.data1 == e.data1;
            });
            ASSERT_NE(at, placed.end()) << spt << ": tick " << e.tick;
            int64_t frame = static_cast<int64_t>(double(e.tick) * spt);
            if (e.kind == ImportedEvent::Kind::noteOff && frame > 0) frame -= 1;
            EXPECT_EQ(frame / 256, at->event.time / 256) << spt << ": tick " << e.tick;
        }

        // The song with the part written in renders what was heard.
        SongWriter song = baseSong(spt);
        addSongNote(song, spt);
        for (const ImportedEvent& e : imported.events) {
            if (e.kind == ImportedEvent::Kind::noteOn) song.addNoteOn(e.synthChannel, e.tick, e.data1, e.data2);
            if (e.kind == ImportedEvent::Kind::noteOff) song.addNoteOff(e.synthChannel, e.tick, e.data1);
            if (e.kind == ImportedEvent::Kind::controller) song.addController(e.synthChannel, e.tick, e.data1, e.data2);
        }
        std::vector<float> rendered;
        fixtures::renderImage(song.write(), kFrames, {}, &rendered);
        ASSERT_EQ(rendered.size(), heard.size());
        for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(rendered[i], heard[i]) << spt << ": value " << i;
    }
}

TEST(PerformanceRecording, SaysWhenItCannotBeExact) {
    struct Case {
        const char* what;
        double samplesPerTick;
        bool jump, reload;
        const char* reason;
    };
    const Case cases[] = {
        {"a tick longer than a slice cannot order a slice's events", 400.0, false, false, "too coarse"},
        {"a seek with a held note", 44100.0 / 960.0, true, false, "seek"},
        {"a reload", 44100.0 / 960.0, false, true, "reload"},
    };
    for (const Case& c : cases) {
        PerformanceRecording recording(c.samplesPerTick);
        recording.add({300, 0x90, 36, 127, 0});
        recording.add({300, 0x80, 36, 0, 1});
        recording.add({1000, 0x90, 40, 100, 2});
        if (c.jump) recording.jumped();
        if (c.reload) recording.reloaded();
        const PerformanceRecording::Written written = recording.write();
        EXPECT_FALSE(written.exact) << c.what;
        EXPECT_NE(written.why.find(c.reason), std::string::npos) << c.what << ": " << written.why;
        if (c.jump) {
            // The held note ends before the jump, in the last slice heard.
            const MidiImport imported = importBack(written, c.samplesPerTick);
            ASSERT_EQ(imported.events.size(), 4u);
            EXPECT_EQ(imported.events.back().kind, ImportedEvent::Kind::noteOff);
            EXPECT_EQ(imported.events.back().data1, 40);
        }
    }
}

}  // namespace
}  // namespace doziveda
