// The render thread is real-time safe: over a whole song, no round of the thread
// (taking the render lock, the fill step, releasing the lock) allocates or frees
// memory or takes a lock other than the render lock.
//
// This is a program of its own because it replaces malloc, free, the other C
// allocation functions, every form of operator new and delete, and the POSIX lock
// and wait functions with versions that record any call made from a watched
// thread and then do the real work. A thread is watched while a thread-local flag is
// set: the render thread sets it through RenderThread::watchRounds for exactly the
// length of each round. Calls from our code bind to these definitions because they
// are in the executable itself; what the C library does internally is not seen, and
// need not be: the question is what our code calls.
//
// The render lock is told from other locks by its address: the test watches the main
// thread while it installs the render function, which takes the render lock and
// nothing else, and takes that address as the render lock's.
//
// The rounds are driven by hand: the test moves the virtual device's play position
// by a little under a quarter of a second (the step varies, so the refills wrap the
// ring at changing places), wakes the thread and waits for the round to end. Code
// that adds work to a round is covered by setting that work up from the main thread
// between two rounds; anything the thread does in the round is then watched with no
// change to the watch itself. RealtimeJumps does so for the player's seeks, loops,
// mute changes and reloads: the rounds after them render on the slice grid, restore
// the loop's snapshot and play a swapped-in song.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/listening_options.h"
#include "app/playback_controller.h"
#include "audio/audio_stream.h"
#include "audio/level_meter.h"
#include "audio/render_thread.h"
#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "loading/builtin_song.h"
#include "loading/song_source.h"
#include "render/grid_renderer.h"
#include "song/player.h"
#include "support/realtime_watch.h"
#include "virtual_sound_device.h"

// --- the test --------------------------------------------------------------------------

namespace doziveda {
namespace {

using testing::VirtualSoundDevice;

void watchRound(bool inRound) {
    t_watched = inRound;
}

// The watch itself must see what it is meant to see, or a clean result means
// nothing: a watched allocation, free and foreign lock are each recorded.
TEST(RealtimeWatch, SeesAllocationsReleasesAndLocks) {
    g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
    g_printFirstStack = false;
    std::mutex other;
    t_watched = true;
    auto* p = new std::vector<int>(100);
    delete p;
    void* volatile q = std::malloc(10);  // volatile: the pair cannot be optimised away
    std::free(q);
    other.lock();
    other.unlock();
    t_watched = false;
    EXPECT_GE(g_seen.allocations.load(), 3);
    EXPECT_GE(g_seen.releases.load(), 3);
    EXPECT_EQ(g_seen.mutexLocks.load(), 1);
    g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
    g_seen.firstCall = nullptr;
    g_seen.firstLock = nullptr;
}

// Where the first forbidden call came from.
std::string firstCallerText() {
    const void* caller = g_seen.firstCaller.load();
#if DOZIVEDA_ADDRESS_SANITIZER
    if (caller == nullptr) return " (its stack is printed above)";
#else
    if (caller == nullptr) return "";
#endif
    std::ostringstream text;
    text << " called from " << caller << " (addr2line -f -C -e realtime_safety_test ADDRESS)";
    return text.str();
}

// The real render thread on a virtual device with the player's render function (the
// level meter around the block renderer), watched round by round.
struct RoundRig {
    // Creates the device, starts the watched thread and installs the render function,
    // which takes the render lock and nothing else: its address becomes the render lock's.
    void start() {
        g_seen.allocations = g_seen.releases = g_seen.waits = g_seen.mutexLocks = g_seen.foreignLocks = 0;
        g_seen.firstCall = nullptr;
        g_seen.firstLock = nullptr;
        g_renderLock = nullptr;
        locks();  // resolved before any thread is watched
        device.create();
        ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
        thread.watchRounds(&watchRound);
        thread.start();
        t_watched = true;
        thread.install(meter.function());
        t_watched = false;
        ASSERT_EQ(g_seen.mutexLocks.load(), 1) << "install() should take exactly the render lock";
        g_renderLock = g_seen.firstLock.load();
        g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
        // The thread also wakes by itself every 250 ms: every round counts, driven or not.
        roundsBefore = thread.rounds();
        g_printFirstStack = true;
    }

    // Moves the play position by a little under a quarter of a second (varied with k,
    // so that the wrap of the ring falls at changing places inside the refills), runs
    // one round, waits for it to end and checks that it did nothing forbidden.
    void run(uint32_t k, const std::string& context) {
        const uint64_t before = thread.rounds();
        device.ring->advance(4 * (10000 + 97 * (k % 11)));
        thread.wake();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (thread.rounds() == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the render thread ran no round";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ++driven;
        ASSERT_EQ(g_seen.allocations.load() + g_seen.releases.load() + g_seen.waits.load() + g_seen.foreignLocks.load(),
                  0)
            << "round " << k << context << ": " << g_seen.firstCall.load() << firstCallerText();
    }

    // Stops the thread: one render lock a round.
    void finish() {
        thread.stop();
        EXPECT_EQ(uint64_t(g_seen.mutexLocks.load()), thread.rounds() - roundsBefore) << "one render lock a round";
        EXPECT_GE(thread.rounds() - roundsBefore, driven);
    }

    GridRenderer renderer;
    LevelMeter meter{renderer};
    VirtualSoundDevice device;
    AudioStream stream;
    RenderThread thread{stream};
    uint64_t roundsBefore = 0;
    uint64_t driven = 0;
};

struct SongCase {
    const char* name;
    std::string image;  // file, or empty for the built-in song
    std::string gm;     // its General MIDI collection, or empty
};

void PrintTo(const SongCase& song, std::ostream* out) {
    *out << song.name;
}

// Rounds over a whole song.
class RealtimeRounds : public ::testing::TestWithParam<SongCase> {
protected:
    void SetUp() override {
        const SongCase& song = GetParam();
        if (song.image.empty()) {
            image = builtinSongImage();
        } else {
            std::ifstream in(song.image, std::ios::binary);
            if (!in) GTEST_SKIP() << song.image << " is not there";
            image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        gm = std::make_unique<GmFile>(song.gm);
        player.load(image.data(), image.size(), {&codec, gm.get()});
        rig.renderer.synth = player.synth();
        rig.renderer.events = player.eventList();
        const EventList& events = *player.eventList();
        const int32_t last = events.items.empty() ? 0 : events.items.back().time;
        endFrame = int64_t(last) + 2 * 44100;
    }

    std::vector<uint8_t> image;
    SndfileCodec codec;
    std::unique_ptr<GmFile> gm;
    Player player;
    int64_t endFrame = 0;
    RoundRig rig;
};

TEST_P(RealtimeRounds, NoRoundAllocatesOrTakesALockButTheRenderLock) {
    rig.start();
    rig.renderer.startPlayback();
    rig.stream.play();
    for (uint32_t k = 0; rig.renderer.events->now < endFrame; ++k) rig.run(k, "");
    rig.finish();
    // The rounds rendered the song.
    EXPECT_GE(rig.thread.fillStats().fills, rig.driven);
    EXPECT_GT(rig.driven, 4u);
}

// The player's jumps, done as the player does them (a PlaybackController preparing
// each on its worker and exchanging pointers under the render lock), between rounds
// of the real render thread over the built-in song: the rounds after a seek render
// on the slice grid, a loop's rounds restore its snapshot, a reload's rounds play
// the swapped-in song, and none allocates or takes a lock but the render lock.
TEST(RealtimeJumps, SeeksLoopsMutesAndReloadsKeepTheRoundsClean) {
    RoundRig rig;
    rig.start();
    const auto load = [] { return loadSong(readSongInput(std::string(), std::string()), std::string()); };
    PlaybackController controller(
        rig.renderer, [&rig](const std::function<void()>& work) { rig.thread.underRenderLock(work); }, load(), load,
        SongMetre{128.0, 4});
    controller.start(Listening{}, 0, 0);
    controller.waitIdle();
    rig.renderer.startPlayback();
    rig.stream.play();
    const char* lastJump = "none";
    for (uint32_t k = 0; k < 48; ++k) {
        switch (k) {
            case 4: controller.seek(30 * 44100 + 123), lastJump = "a seek"; break;
            case 10: controller.setLoop(40 * 44100, 41 * 44100), lastJump = "a loop"; break;
            case 22: controller.setMuteAndSolo(1u << 3, 0), lastJump = "a mute"; break;
            case 26: controller.clearLoop(), lastJump = "the loop's end"; break;
            case 30: controller.reload(), lastJump = "a reload"; break;
            case 38: controller.seek(0), lastJump = "a seek back"; break;
            default: break;
        }
        controller.waitIdle();
        rig.run(k, std::string(" (after ") + lastJump + ")");
    }
    rig.finish();
    EXPECT_EQ(controller.status().reloads, 1u);
    EXPECT_GT(rig.renderer.framesPlayed, 0u);
}

const std::string kReferences = DOZIVEDA_SOURCE_DIR "/../shared/conformance/";

INSTANTIATE_TEST_SUITE_P(Songs, RealtimeRounds,
                         ::testing::Values(SongCase{"builtin", "", ""},
                                           SongCase{"dense", kReferences + "case-03.bin", kReferences + "case-03.gm"},
                                           SongCase{"samples", kReferences + "case-06.bin", kReferences + "case-06.gm"},
                                           SongCase{"gsm", kReferences + "case-12.bin", kReferences + "case-12.gm"}),
                         [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace doziveda
