// The playback controller without a device: the test is the render thread, asking
// the grid renderer for requests of uneven sizes under the same lock the controller
// takes, or driving the real fill step over a virtual ring. What is heard, from the
// start, after a pause, a seek, a reload or in a loop, is compared with plain renders
// from time 0.
#include "app/playback_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/offline_render.h"
#include "audio/audio_stream.h"
#include "audio/level_meter.h"
#include "audio/render_thread.h"
#include "audio/virtual_sound_device.h"
#include "codec/song_end.h"
#include "loading/song_source.h"
#include "render/block_renderer.h"
#include "render/grid_renderer.h"
#include "song/event_list.h"
#include "support/allocation_count.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

// Two saw channels with notes all through six seconds (notes / 4 seconds); channel 1
// goes through a chorus (generator draws) and a bus with a delay, so a state that is
// off shows for long. transpose moves every note from note transposeFrom on, for a
// second version of the song; delayMix changes its sound and none of its events.
std::vector<uint8_t> songImage(int transpose = 0, int notes = 24, int transposeFrom = 0, float delayMix = 0.5f) {
    SongWriter song = fixtures::sawSong(0);
    Channel& second = song.synth().channels[1];
    second = song.synth().channels[0];
    second.chorus.enabled = 1;
    second.chorus.delayA = 0.1f;
    second.chorus.delayB = 0.4f;
    second.chorus.wet = 0.5f;
    Bus& bus = song.synth().buses[0];
    bus.sendMask = 0b10;
    bus.level = 1.0f;
    bus.delayLeft.enabled = 1;
    bus.delayLeft.time = 0.3f;
    bus.delayLeft.feedback = 0.5f;
    bus.delayLeft.mix = delayMix;
    song.setSamplesPerTick(441.0);  // 100 ticks per second
    for (int k = 0; k < notes; ++k) {
        const int shift = k >= transposeFrom ? transpose : 0;
        song.addNote(0, 25 * k, 20, 48 + shift + (k % 5) * 2, 100);
        song.addNote(1, 25 * k + 10, 30, 60 + shift + (k % 7), 90);
    }
    return song.write();
}

std::unique_ptr<LoadedSong> loaded(const std::vector<uint8_t>& image) {
    auto song = std::make_unique<LoadedSong>();
    song->input.image = image;
    song->input.name = "test song";
    song->player.load(song->input.image.data(), song->input.image.size(), {});
    return song;
}

// The song from time 0, channels of muteMask muted: its first frames frames, as a
// render from time 0 in whole slices has them.
std::vector<int16_t> reference(const std::vector<uint8_t>& image, uint32_t frames, uint32_t muteMask = 0) {
    std::unique_ptr<LoadedSong> song = loaded(image);
    song->player.synth()->muteMask = muteMask;
    BlockRenderer renderer;
    renderer.synth = song->player.synth();
    renderer.events = song->player.eventList();
    renderer.startPlayback();
    const uint32_t whole = (frames + kSliceFrames - 1) / kSliceFrames * kSliceFrames;
    std::vector<int16_t> pcm(static_cast<size_t>(whole) * 2);
    renderer.render(pcm.data(), whole);
    pcm.resize(static_cast<size_t>(frames) * 2);
    return pcm;
}

std::vector<int16_t> stretch(const std::vector<int16_t>& pcm, uint64_t from, uint64_t frames) {
    return {pcm.begin() + static_cast<ptrdiff_t>(2 * from), pcm.begin() + static_cast<ptrdiff_t>(2 * (from + frames))};
}

// Where a song's whole render ends, and the frame after the last one that sounds.
struct Ending {
    uint64_t end;
    uint64_t soundEnd;
};
Ending endingOf(const std::vector<uint8_t>& image) {
    constexpr uint32_t kLonger = 40 * 44100;
    const std::vector<int16_t> whole = reference(image, kLonger);
    SongEnd judge(*loaded(image)->player.eventList());
    judge.feed(whole.data(), kLonger);
    Ending ending{judge.end(), judge.end()};
    while (ending.soundEnd > 0 && whole[2 * (ending.soundEnd - 1)] == 0 && whole[2 * ending.soundEnd - 1] == 0) {
        --ending.soundEnd;
    }
    return ending;
}

// Renders frames as a render thread would, in requests of uneven sizes, through
// render (the grid renderer, or the level meter around it).
template <class Render>
std::vector<int16_t> renderInRequests(Render& renderer, uint32_t frames, std::mutex& lock) {
    static constexpr uint32_t kRequests[] = {11025, 1000, 7, 4410, 300, 9999};
    std::vector<int16_t> out;
    for (size_t k = 0; out.size() < 2 * static_cast<size_t>(frames); ++k) {
        const uint32_t n = std::min<uint32_t>(kRequests[k % 6], frames - static_cast<uint32_t>(out.size() / 2));
        std::vector<int16_t> piece(2 * static_cast<size_t>(n));
        {
            std::lock_guard<std::mutex> guard(lock);
            renderer.render(piece.data(), n);
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

class Playback : public ::testing::Test {
protected:
    void begin(const Listening& listening = {}, PlaybackController::SongLoader loader = {},
               SongEnd* songEnd = nullptr) {
        renderer.outputVolume = 1.0f;
        controller = std::make_unique<PlaybackController>(
            renderer,
            [this](const std::function<void()>& work) {
                std::lock_guard<std::mutex> guard(lock);
                work();
            },
            loaded(image), std::move(loader), SongMetre{});
        if (songEnd != nullptr) controller->watchEnd(*songEnd);
        if (aheadSpacing != 0) controller->makeCheckpointsAhead(aheadSpacing);
        controller->start(listening, listening.solo, listening.mute);
        renderer.startPlayback();
        controller->waitIdle();
    }

    std::vector<int16_t> play(uint32_t frames) { return renderInRequests(renderer, frames, lock); }

    // Until the checkpoints made ahead have reached the song's end.
    void waitAhead() {
        for (int k = 0; k < 6000 && !controller->status().aheadDone; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(controller->status().aheadDone);
    }

    std::vector<uint8_t> image = songImage();
    uint32_t aheadSpacing = 0;  // 0: no checkpoints made ahead
    std::mutex lock;
    GridRenderer renderer;
    std::unique_ptr<PlaybackController> controller;
};

// What is compared after a jump: more than the one-second ring.
constexpr uint32_t kHeard = 2 * 44100 + 1234;

TEST_F(Playback, WithoutOptionsItPlaysTheSongFromTimeZero) {
    begin();
    EXPECT_EQ(play(5 * 44100), reference(image, 5 * 44100));
}

TEST_F(Playback, ASeekSoundsLikeTheSongFromTimeZero) {
    // Each case plays a while, then seeks; mute changes before the seek.
    const struct Case {
        const char* name;
        uint32_t playFirst;
        uint64_t target;  // lands on the slice grid below
        uint32_t mute;
    } cases[] = {
        {"forward", 30000, 150000, 0},         {"back", 200000, 50000, 0},
        {"to the start", 70000, 0, 0},         {"off the grid", 1000, 100001, 0},
        {"after a mute", 90000, 120000, 0b10},
    };
    const std::vector<int16_t> whole = reference(image, 7 * 44100);
    const std::vector<int16_t> wholeMuted = reference(image, 7 * 44100, 0b10);
    for (const Case& k : cases) {
        begin();
        play(k.playFirst);
        controller->setMuteAndSolo(k.mute, 0);
        controller->seek(k.target);
        controller->waitIdle();
        const uint64_t landed = k.target - k.target % 256;
        const std::vector<int16_t>& want = k.mute != 0 ? wholeMuted : whole;
        EXPECT_EQ(play(kHeard), stretch(want, landed, kHeard)) << k.name;
        EXPECT_FALSE(controller->status().seeking) << k.name;
    }
}

// What `render --from FRAME` writes: frames frames of the song from frame on.
std::vector<int16_t> renderFrom(const std::vector<uint8_t>& image, uint64_t frame, uint32_t frames, uint32_t mute) {
    std::unique_ptr<LoadedSong> song = loaded(image);
    std::vector<int16_t> pcm;
    RenderSink sink;
    sink.write = [&pcm](const int16_t* out, const float*, uint32_t n) { pcm.insert(pcm.end(), out, out + 2 * n); };
    RenderPlan plan;
    plan.fromFrame = frame;
    plan.muteMask = mute;
    renderOffline(song->player, RenderLength{false, frames}, 1.0f, sink, plan);
    return pcm;
}

TEST_F(Playback, WithCheckpointsMadeAheadJumpsSoundAsARenderFromThere) {
    aheadSpacing = 256 * 100;
    begin();
    EXPECT_TRUE(controller->status().ahead);
    waitAhead();
    EXPECT_GT(controller->status().aheadCheckpoints, 5u);
    const struct Case {
        const char* name;
        uint64_t target;
        uint32_t mute;  // set before the jump
    } cases[] = {
        {"forward", 150000, 0}, {"back", 50000, 0}, {"onto a checkpoint", 256 * 300, 0},
        {"off the grid", 100001, 0}, {"after a mute", 120000, 0b10},
    };
    for (const Case& k : cases) {
        controller->setMuteAndSolo(k.mute, 0);
        controller->waitIdle();
        // A new mask starts the checkpoints again: the jump waits for none of them.
        if (k.mute != 0) waitAhead();
        play(3000);
        controller->seek(k.target);
        controller->waitIdle();
        const uint64_t landed = k.target - k.target % 256;
        EXPECT_EQ(play(kHeard), renderFrom(image, landed, kHeard, k.mute)) << k.name;
    }
}

TEST_F(Playback, EveryLoopPassIsTheSameAndIsTheSongsStretch) {
    Listening listening;
    listening.loop = true;
    listening.loopFrom = 256 * 200;
    listening.loopTo = 256 * 300;
    begin(listening);
    const uint32_t pass = 256 * 100;
    const std::vector<int16_t> heard = play(4 * pass);
    const std::vector<int16_t> want = stretch(reference(image, 256 * 300), 256 * 200, pass);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(stretch(heard, k * pass, pass), want) << "pass " << k;
    EXPECT_TRUE(controller->status().looping);

    // The render thread's side of a loop (slices kept across requests, the snapshot
    // restored at each pass's end) allocates nothing.
    std::vector<int16_t> buffer(2 * 11025);
    {
        testing::AllocationCount allocations;
        for (int k = 0; k < 8; ++k) renderer.render(buffer.data(), 11025 - 7 * k);
        EXPECT_EQ(allocations.count(), 0u);
    }

    // Ending the loop plays on past its end.
    controller->clearLoop();
    controller->waitIdle();
    const int64_t at = renderer.songFrame();
    play(pass + 2560);
    EXPECT_EQ(renderer.songFrame(), at + pass + 2560);
}

TEST_F(Playback, AReloadPlaysTheNewVersionFromTheSameTimeAndABrokenOneKeepsTheOld) {
    const std::vector<uint8_t> second = songImage(5);
    int attempts = 0;
    begin({}, [&]() -> std::unique_ptr<LoadedSong> {
        if (++attempts == 1) throw CommandError("song.toml:3:7: channel.0.pan: expected a number");
        return loaded(second);
    });
    const uint32_t first = 40000;
    play(first);

    // A broken version: the old one plays on, its sound unchanged, the error shown.
    controller->reload();
    controller->waitIdle();
    EXPECT_EQ(controller->status().error, "song.toml:3:7: channel.0.pan: expected a number");
    EXPECT_EQ(play(20000), stretch(reference(image, first + 20000), first, 20000));

    // A good one: the old version's slice under way plays out, then the new version
    // from the next slice start on.
    const int64_t reached = renderer.songFrame();
    controller->reload();
    controller->waitIdle();
    EXPECT_EQ(controller->status().error, "");
    EXPECT_EQ(controller->status().reloads, 1u);
    const uint64_t from = (static_cast<uint64_t>(reached) + 255) / 256 * 256;
    ASSERT_GT(from, static_cast<uint64_t>(reached));  // 60,000 frames played: mid-slice
    const uint32_t rest = static_cast<uint32_t>(from - static_cast<uint64_t>(reached));
    std::vector<int16_t> want = stretch(reference(image, static_cast<uint32_t>(from)), reached, rest);
    const std::vector<int16_t> after = stretch(reference(second, 5 * 44100), from, kHeard);
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_EQ(play(rest + kHeard), want);
}

TEST_F(Playback, AReloadKeepsTheLoopAndItsMutes) {
    const std::vector<uint8_t> second = songImage(-3);
    const uint32_t from = 256 * 100;
    const uint32_t to = 256 * 180;
    const uint32_t pass = to - from;
    const std::vector<int16_t> want = stretch(reference(second, to, 0b01), from, pass);
    // How far into a pass the reload comes: early, and within the pass's last slice
    // (which the old version has already rendered, and restored the loop's start).
    for (uint32_t before : {256u * 50, pass - 100}) {
        Listening listening;
        listening.loop = true;
        listening.loopFrom = from;
        listening.loopTo = to;
        listening.mute = 0b01;
        begin(listening, [&] { return loaded(second); });
        play(before);
        controller->reload();
        controller->waitIdle();
        // Where the swap left the song inside the pass does not matter: from the next
        // pass start on, passes are the new version's stretch.
        const int64_t at = renderer.songFrame();
        ASSERT_GE(at, from);
        ASSERT_LT(at, to);
        play(static_cast<uint32_t>((to - at) % pass));
        EXPECT_EQ(play(pass), want) << before;
        EXPECT_EQ(play(pass), want) << before;
    }
}

TEST_F(Playback, AReloadedSongEndsWhereItsOwnEventsEnd) {
    // A 16 s song replaced, 2 s in, by a 6 s version: the end follows the new one
    // (its last note, the delay's tail, a second of silence), not the old last note.
    image = songImage(0, 64);
    const std::vector<uint8_t> shorter = songImage(0, 24);
    std::unique_ptr<LoadedSong> first = loaded(image);
    SongEnd end(*first->player.eventList());
    LevelMeter meter(renderer);
    meter.watchEnd(end);
    begin({}, [&] { return loaded(shorter); });
    controller->watchEnd(end);
    const auto hear = [&](uint32_t frames) {
        std::vector<int16_t> pcm(2 * static_cast<size_t>(kSliceFrames));
        for (uint32_t done = 0; done < frames; done += kSliceFrames) {
            std::lock_guard<std::mutex> guard(lock);
            meter.render(pcm.data(), kSliceFrames);
        }
    };
    hear(2 * 44100);
    controller->reload();
    controller->waitIdle();
    ASSERT_EQ(controller->status().reloads, 1u);
    hear(18 * 44100);
    ASSERT_NE(end.end(), SongEnd::kNotYet);
    EXPECT_GT(end.end(), 6u * 44100);
    EXPECT_LT(end.end(), 16u * 44100);
}


// The player with --watch: through a level meter that judges the song's end and
// holds there; saves hand the controller the versions in turn.
class WatchedPlayback : public Playback {
protected:
    void watch(const std::vector<uint8_t>& first, std::vector<std::vector<uint8_t>> saves) {
        image = first;
        saves_ = std::move(saves);
        end = std::make_unique<SongEnd>(*loaded(first)->player.eventList());
        meter.watchEnd(*end);
        meter.holdAtEnd(true);
        const PlaybackController::SongLoader nextSave = [this] { return loaded(saves_.at(saved_++)); };
        begin({}, nextSave, end.get());
    }
    // A save, and what is heard from then on.
    std::vector<int16_t> save(uint32_t frames) {
        controller->reload();
        controller->waitIdle();
        return hear(frames);
    }
    std::vector<int16_t> hear(uint32_t frames) { return renderInRequests(meter, frames, lock); }

    LevelMeter meter{renderer};
    std::unique_ptr<SongEnd> end;

private:
    std::vector<std::vector<uint8_t>> saves_;
    size_t saved_ = 0;
};

TEST_F(WatchedPlayback, ItWaitsAtTheEndAndASavePlaysFromTheFirstBarThatChanged) {
    const std::vector<uint8_t> first = songImage(0, 8);
    // The notes from the fifth on (1 s in: the song has no tempo, so its "bars" are
    // whole seconds) a fourth higher; then the same events with another delay mix.
    const std::vector<uint8_t> changed = songImage(5, 8, 4);
    const std::vector<uint8_t> resounded = songImage(5, 8, 4, 0.25f);
    watch(first, {changed, resounded});
    const Ending ending = endingOf(first);
    ASSERT_LT(ending.end, 20u * 44100);

    // To the end as the whole render has it, then silence; the clock stands there.
    const std::vector<int16_t> heard = hear(static_cast<uint32_t>(ending.end) + 3 * 44100);
    EXPECT_EQ(stretch(heard, 0, ending.end), reference(first, static_cast<uint32_t>(ending.end)));
    EXPECT_EQ(stretch(heard, ending.end, 3 * 44100), std::vector<int16_t>(2 * 3 * 44100, 0));
    EXPECT_TRUE(controller->status().atEnd);
    const int64_t held = renderer.songFrame();
    hear(44100);
    EXPECT_EQ(renderer.songFrame(), held);

    // Events changed from 1.0 s on: the new version from the slice holding that second.
    const uint64_t changedFrom = 44032;
    EXPECT_EQ(save(kHeard), stretch(reference(changed, changedFrom + kHeard), changedFrom, kHeard));
    EXPECT_FALSE(controller->status().atEnd);
    EXPECT_EQ(controller->status().reloads, 1u);

    // Only the sound changed: the second in which the song last sounded, again, to
    // the new version's end, where it waits once more.
    const Ending again = endingOf(changed);
    ASSERT_GT(again.end, changedFrom + kHeard);
    hear(static_cast<uint32_t>(again.end - changedFrom - kHeard) + 44100);
    ASSERT_TRUE(controller->status().atEnd);
    const uint64_t lastBar = onSliceGrid((again.soundEnd - 1) / 44100 * 44100);
    ASSERT_GT(lastBar, changedFrom);
    const uint64_t resoundedEnd = endingOf(resounded).end;
    const uint32_t toEnd = static_cast<uint32_t>(resoundedEnd - lastBar);
    const std::vector<int16_t> replay = save(toEnd + 44100);
    EXPECT_EQ(stretch(replay, 0, toEnd), stretch(reference(resounded, static_cast<uint32_t>(resoundedEnd)), lastBar, toEnd));
    EXPECT_TRUE(controller->status().atEnd);

    // A seek from the end plays again.
    controller->seek(0);
    controller->waitIdle();
    EXPECT_EQ(hear(kHeard), reference(resounded, kHeard));
}

TEST_F(WatchedPlayback, ASongWithoutEventsWaitsAtTheStartForItsFirstNotes) {
    SongWriter empty = fixtures::sawSong(0);
    const std::vector<uint8_t> notes = songImage(0, 8);
    watch(empty.write(), {notes});
    EXPECT_EQ(hear(2 * 44100), std::vector<int16_t>(2 * 2 * 44100, 0));
    EXPECT_TRUE(controller->status().atEnd);
    EXPECT_EQ(renderer.songFrame(), 0);
    EXPECT_EQ(save(kHeard), reference(notes, kHeard));
}

TEST(StartAfterEnd, TheFirstBarWhoseEventsDifferOrTheLastBarThatSounded) {
    const auto on = [](int32_t time, uint8_t note, uint32_t seq = 0) { return Event{time, 0x90, note, 100, seq}; };
    const auto list = [](std::vector<Event> events) {
        EventList l;
        l.items = std::move(events);
        l.count = static_cast<uint32_t>(l.items.size());
        return l;
    };
    const SongMetre common{120.0, 4};  // a bar is 88,200 frames
    const SongMetre odd{130.0, 4};     // 81,415.38 frames: bar 2 starts at frame 81,415
    const struct Case {
        const char* name;
        std::vector<Event> before, after;
        SongMetre metre;
        uint64_t lastSound;
        uint64_t want;
    } cases[] = {
        {"a note changed in bar 3", {on(0, 60), on(100000, 62), on(200000, 64)},
         {on(0, 60), on(100000, 62), on(200000, 65)}, common, 0, 176384},
        {"a note added in bar 4", {on(0, 60)}, {on(0, 60), on(300000, 62)}, common, 0, 264448},
        {"a note removed from bar 4", {on(0, 60), on(300000, 62)}, {on(0, 60)}, common, 0, 264448},
        {"a note moved from bar 2 to bar 3", {on(100000, 60)}, {on(190000, 60)}, common, 500000, 88064},
        {"another channel", {on(100000, 60)}, {Event{100000, 0x91, 60, 100, 0}}, common, 0, 88064},
        {"only sounds changed: the bar that last sounded", {on(0, 60)}, {on(0, 60)}, common, 190000, 176384},
        {"positions in the list do not count", {on(0, 60, 1)}, {on(0, 60, 7)}, common, 190000, 176384},
        {"no tempo: whole seconds", {on(0, 60)}, {on(50000, 60)}, SongMetre{}, 0, 0},
        {"no tempo: the second of the change", {on(0, 60), on(50000, 60)}, {on(0, 60), on(97000, 60)},
         SongMetre{}, 0, 44032},
        {"a rounded bar start is the bar's", {}, {on(81415, 60)}, odd, 0, 81408},
        {"the frame before it is the bar before", {}, {on(81414, 60)}, odd, 0, 0},
        {"two empty versions", {}, {}, common, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startAfterEnd(list(c.before), list(c.after), c.metre, c.lastSound), c.want) << c.name;
    }
}

// The real fill step over a virtual ring whose play position the test moves by a
// table of sizes (odd ones, and ones that cross the ring's end), with a pause, a
// seek, a loop, the loop's end and a reload between the refills. What the device
// takes is what the grid renderer gave out one ring earlier; every frame the
// renderer gave out while playing is the frame a render from time 0 has at that song
// frame, of the version that rendered it.
TEST(RingOnTheGrid, WhatTheDeviceTakesIsTheRenderWhateverTheRefillSizes) {
    const std::vector<uint8_t> first = songImage(0, 40);
    const std::vector<uint8_t> second = songImage(4, 40);
    testing::VirtualSoundDevice device;
    device.create();
    AudioStream stream;
    ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
    RenderThread thread(stream);
    GridRenderer renderer;

    // What the render function gave out, frame by frame: the song frame and the
    // version (0, 1) that rendered it, or -1 for silence.
    struct Given {
        int64_t songFrame;
        int version;
    };
    struct Recorder {
        GridRenderer* renderer = nullptr;
        const Synth* firstSynth = nullptr;
        int sliceVersion = -1;
        std::vector<int16_t> pcm;
        std::vector<Given> given;
        static void call(void* self, int16_t* dst, uint32_t frames) {
            auto& r = *static_cast<Recorder*>(self);
            for (uint32_t done = 0; done < frames;) {
                const uint32_t kept = r.renderer->keptFrames();
                const uint32_t n = std::min<uint32_t>(frames - done, r.renderer->framesToSliceEnd());
                const int64_t songFrame = r.renderer->songFrame();
                const uint64_t before = r.renderer->framesPlayed;
                // A slice belongs to the version that rendered it, even when a reload
                // swapped the song before its kept part was given out.
                const int version = r.renderer->synth == r.firstSynth ? 0 : 1;
                r.renderer->render(dst + 2 * static_cast<size_t>(done), n);
                const bool audible = r.renderer->framesPlayed != before;
                if (audible && kept == 0) r.sliceVersion = version;
                for (uint32_t i = 0; i < n; ++i) {
                    r.given.push_back({audible ? songFrame + i : -1, r.sliceVersion});
                }
                r.pcm.insert(r.pcm.end(), dst + 2 * static_cast<size_t>(done), dst + 2 * static_cast<size_t>(done + n));
                done += n;
            }
        }
    } recorder;
    recorder.renderer = &renderer;
    recorder.pcm.reserve(2 * 20 * 44100);
    recorder.given.reserve(20 * 44100);
    thread.install({&Recorder::call, &recorder});

    std::unique_ptr<LoadedSong> song = loaded(first);
    recorder.firstSynth = song->player.synth();
    PlaybackController controller(
        renderer, [&thread](const std::function<void()>& work) { thread.underRenderLock(work); }, std::move(song),
        [&] { return loaded(second); }, SongMetre{});
    controller.start({}, 0, 0);
    controller.waitIdle();
    renderer.startPlayback();
    stream.play();

    enum Action { kNothing, kPause, kResume, kSeek, kLoop, kEndLoop, kReload };
    const struct Step {
        uint32_t frames;  // the device plays this much, then the fill step runs
        Action then;
    } steps[] = {
        {1, kNothing},     {97, kNothing},   {255, kNothing},  {257, kNothing},  {1023, kNothing},
        {44099, kNothing}, {30001, kPause},  {12345, kNothing}, {6000, kResume}, {40000, kNothing},
        {333, kSeek},      {25000, kNothing}, {44099, kLoop},  {20011, kNothing}, {44099, kNothing},
        {7777, kEndLoop},  {30000, kNothing}, {3, kReload},     {44099, kNothing}, {21000, kNothing},
        {44099, kNothing},
    };
    std::vector<uint8_t> heard;
    for (const Step& step : steps) {
        std::vector<uint8_t> out(4 * static_cast<size_t>(step.frames));
        device.ring->consume(out.data(), static_cast<uint32_t>(out.size()));
        heard.insert(heard.end(), out.begin(), out.end());
        thread.underRenderLock([&thread] { thread.fillStep(); });
        switch (step.then) {
            case kPause: controller.togglePause(); break;
            case kResume: controller.togglePause(); break;
            case kSeek: controller.seek(3 * 44100 + 77); break;
            case kLoop: controller.setLoop(256 * 300, 256 * 390); break;
            case kEndLoop: controller.clearLoop(); break;
            case kReload: controller.reload(); break;
            case kNothing: break;
        }
        controller.waitIdle();
    }
    ASSERT_EQ(controller.status().reloads, 1u);

    // The ring: the device took a second of silence, then what the render function
    // gave out, in order.
    const size_t ringFrames = kStreamBytes / 4;
    const size_t heardFrames = heard.size() / 4;
    ASSERT_GT(heardFrames, ringFrames);
    ASSERT_GE(recorder.given.size(), heardFrames - ringFrames);
    const auto* heardPcm = reinterpret_cast<const int16_t*>(heard.data());
    for (size_t i = 0; i < 2 * ringFrames; ++i) ASSERT_EQ(heardPcm[i], 0) << i;
    for (size_t i = 0; i < 2 * (heardFrames - ringFrames); ++i) {
        ASSERT_EQ(heardPcm[2 * ringFrames + i], recorder.pcm[i]) << "device frame " << ringFrames + i / 2;
    }

    // Every frame given out while playing is the render's at its song frame.
    int64_t last = 0;
    for (const Given& g : recorder.given) last = std::max(last, g.songFrame);
    const std::vector<int16_t> wants[2] = {reference(first, static_cast<uint32_t>(last) + 1),
                                           reference(second, static_cast<uint32_t>(last) + 1)};
    size_t audible = 0;
    size_t seconds[2] = {0, 0};
    for (size_t k = 0; k < recorder.given.size(); ++k) {
        const Given& g = recorder.given[k];
        if (g.songFrame < 0) {
            ASSERT_EQ(recorder.pcm[2 * k], 0) << "output frame " << k;
            ASSERT_EQ(recorder.pcm[2 * k + 1], 0) << "output frame " << k;
            continue;
        }
        ++audible;
        ++seconds[g.version];
        const std::vector<int16_t>& want = wants[g.version];
        ASSERT_EQ(recorder.pcm[2 * k], want[2 * g.songFrame]) << "output frame " << k << ", song frame " << g.songFrame;
        ASSERT_EQ(recorder.pcm[2 * k + 1], want[2 * g.songFrame + 1]) << "output frame " << k;
    }
    // Both versions were heard, for seconds each.
    EXPECT_GT(seconds[0], 5u * 44100);
    EXPECT_GT(seconds[1], 2u * 44100);
    EXPECT_GT(audible, recorder.given.size() / 2);
}

}  // namespace
}  // namespace doziveda
