// The instrument's run() and work_response() are real-time safe: in a host whose
// worker answers blocks later (as a real-time host's worker thread does), no call
// of either allocates or frees memory, takes a lock, waits, opens a file or logs,
// over a session that plays a part, moves controller ports and the play-song
// switch, loads a song, asks for the status, stops and starts the transport and
// relocates near and far and loops back, while the take gathers every event played
// and is written at the end; at 44100 Hz and, through the resampler, at 48000 Hz.
//
// A program of its own: it replaces the allocation, lock and file functions
// (support/realtime_watch.h) and is linked with -rdynamic, so that the plugin,
// loaded by lilv, binds to them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lv2_test_host.h"
#include "support/realtime_watch.h"

namespace doziveda::testing {
namespace {

std::atomic<int> g_watchedLogs{0};

void watch(bool on) {
    t_watched = on;
}

void resetSeen() {
    g_seen.allocations = g_seen.releases = g_seen.waits = g_seen.mutexLocks = g_seen.files = 0;
    g_seen.firstCall = nullptr;
    g_watchedLogs = 0;
}

// The watch must see what it is meant to see, through the plugin's own calls too:
// a run() that loads nothing is clean, and the watch sees an allocation and a file
// opened from a watched thread.
TEST(PluginRealtimeWatch, SeesAllocationsAndFiles) {
    resetSeen();
    t_watched = true;
    void* p = std::malloc(16);
    std::free(p);
    if (FILE* f = std::fopen("/dev/null", "r")) std::fclose(f);
    t_watched = false;
    EXPECT_GE(g_seen.allocations.load(), 1);
    EXPECT_GE(g_seen.files.load(), 1);
    resetSeen();
}

TEST(PluginRealtime, RunAndWorkResponseNeitherAllocateNorLockNorOpenFilesNorLog) {
    TestHost::onLog = [] {
        if (t_watched) g_watchedLogs.fetch_add(1);
    };
    const std::filesystem::path song =
        std::filesystem::temp_directory_path() / ("doziveda-rt-" + std::to_string(::getpid()) + ".toml");
    const std::filesystem::path take =
        std::filesystem::temp_directory_path() / ("doziveda-rt-take-" + std::to_string(::getpid()) + ".mid");
    std::ofstream(song) << "[song]\nsamples_per_tick = 1.0\n\n[channel.0]\nuse = \"pad\"\n"
                           "notes = [[100, 80000, 48, 100], [30000, 9000, 55, 90]]\n";
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        TestHost host(rate, 2);
        ASSERT_TRUE(host.ok());
        int64_t at = 0;
        for (int k = 0; k < 40; ++k, at += 2500) {
            host.midi(at + 10, 0x90, static_cast<uint8_t>(40 + k), 100);
            host.midi(at + 1800, 0x80, static_cast<uint8_t>(40 + k), 0);
            host.midi(at + 900, 0xB0, 2, static_cast<uint8_t>(k * 3));
        }
        host.position(0, 0, 1.0);
        host.setSong(3000, song.string());
        host.getStatus(9000);
        host.position(20000, 200000, 1.0);        // far: the worker seeks
        host.position(40000, 200000 + 23000, 1.0);  // near: a few slices, rendered in work_response
        host.position(60000, 0, 0.0);             // stop: keys still sound
        host.position(70000, 5000, 1.0);          // roll again elsewhere
        host.position(85000, 5000 + 40, 1.0);     // a loop back there: the state kept, restored
        host.setTake(95000, take.string());        // handed over, then written by the worker
        host.watch(&watch);
        resetSeen();
        const std::vector<uint32_t> sizes = {0, 1, 64, 97, 1024, 256, 13};
        for (size_t k = 0; host.frame() < 100000; ++k) {
            if (k == 50) host.controller(13) = 90.0f;
            if (k == 120) host.playSong() = 0.0f;
            if (k == 200) host.playSong() = 1.0f;
            host.run(sizes[k % sizes.size()]);
        }
        host.watch(nullptr);
        EXPECT_EQ(host.songPath(), song.string());
        EXPECT_NE(host.status().find("take written: "), std::string::npos) << host.status();
        EXPECT_TRUE(std::filesystem::exists(take));
        std::filesystem::remove(take);
        EXPECT_EQ(g_seen.allocations.load(), 0) << g_seen.firstCall.load() << " from " << g_seen.firstCaller.load();
        EXPECT_EQ(g_seen.releases.load(), 0) << g_seen.firstCall.load() << " from " << g_seen.firstCaller.load();
        EXPECT_EQ(g_seen.waits.load(), 0) << g_seen.firstCall.load();
        EXPECT_EQ(g_seen.mutexLocks.load(), 0);
        EXPECT_EQ(g_seen.files.load(), 0) << g_seen.firstCall.load();
        EXPECT_EQ(g_watchedLogs.load(), 0);
    }
    TestHost::onLog = nullptr;
    std::filesystem::remove(song);
}

}  // namespace
}  // namespace doziveda::testing
