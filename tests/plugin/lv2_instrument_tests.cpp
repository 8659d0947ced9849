// The LV2 instrument in a host (liblilv, the built bundle from LV2_PATH): its
// description; one MIDI sequence played in blocks of many sizes gives, after the
// reported latency, exactly `doziveda render` of a song text holding the same notes;
// relocates give what the song has there, with the worker answering at once or
// blocks later; two instances do not disturb each other; a saved state plays the
// same in a fresh instance, without reloading its file; presets; other host rates;
// the take, imported into the song, renders what was played.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lv2_test_host.h"

namespace doziveda::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBundle = DOZIVEDA_LV2_BUNDLE;

// Off the grid, a note-on and a note-off on a slice start (768), a repeated note
// whose note-on comes before the old note's note-off at the same frame (3000),
// controller moves (2 osc0.cutoff, 13 level), and a note on MIDI channel 2.
const HostEvent kPart[] = {
    {90, 0x90, 60, 100},  {333, 0xB0, 2, 30},    {768, 0x90, 64, 90},  {768, 0x80, 60, 0},
    {1200, 0x91, 40, 100}, {1500, 0x90, 67, 70}, {2600, 0x81, 40, 0},  {3000, 0x90, 64, 120},
    {3000, 0x80, 64, 0},  {3100, 0xB0, 13, 80},  {4000, 0x80, 67, 0},  {5000, 0x80, 64, 0},
};
constexpr int64_t kFrames = 7000;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default song's text with the part written into it, one tick per frame.
std::string partSongText() {
    std::string text = readText(fs::path(kBundle) / "songs" / "default.toml");
    const std::string song = "[song]\n";
    text.replace(text.find(song), song.size(), song + "samples_per_tick = 1.0\n");
    std::ostringstream notes0, notes1;
    notes0 << "notes = [[90, 678, 60, 100], [768, 2232, 64, 90], [1500, 2500, 67, 70], [3000, 2000, 64, 120]]\n"
           << "controllers = [[333, 2, 30], [3100, 13, 80]]\n";
    notes1 << "notes = [[1200, 1400, 40, 100]]\n";
    const std::string ch0 = "[channel.0]\nuse = \"piano\"\n";
    const std::string ch1 = "[channel.1]\nuse = \"bass\"\n";
    text.replace(text.find(ch0), ch0.size(), ch0 + notes0.str());
    text.replace(text.find(ch1), ch1.size(), ch1 + notes1.str());
    return text;
}

// A song of its own events for the relocate tests: notes spread over two seconds.
std::string ownSongText() {
    std::ostringstream text;
    text << "[song]\nsamples_per_tick = 1.0\n\n[channel.0]\nuse = \"pluck\"\nnotes = [";
    for (int i = 0; i < 40; ++i) text << (i ? ", " : "") << "[" << 300 + i * 2205 << ", 1800, " << 48 + i % 24 << ", 100]";
    text << "]\n\n[channel.1]\nuse = \"pad\"\nnotes = [[1000, 60000, 55, 90]]\n";
    return text.str();
}

// A folder of this process's own for the songs and renders, removed at the end.
fs::path scratchFolder() {
    return fs::temp_directory_path() / ("doziveda-lv2-test-" + std::to_string(::getpid()));
}
struct ScratchCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code error;
        fs::remove_all(scratchFolder(), error);
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

fs::path scratch(const std::string& name) {
    fs::create_directories(scratchFolder());
    return scratchFolder() / name;
}

// `doziveda render` of a song file, as float frames (left, right).
std::vector<float> renderFile(const fs::path& song, const std::string& name, int64_t frames) {
    const fs::path out = scratch(name + ".f32");
    const std::string command = std::string(DOZIVEDA_BINARY) + " render -q " + song.string() + " -o " + out.string() +
                                " --frames " + std::to_string(frames);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    std::vector<float> data(static_cast<size_t>(frames) * 2);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    EXPECT_TRUE(in.good()) << "short render of " << name;
    return data;
}

// `doziveda render` of a song text. name must not be a preset's: a song's own folder
// is searched for presets first.
std::vector<float> render(const std::string& text, const std::string& name, int64_t frames) {
    const fs::path song = scratch(name + ".toml");
    std::ofstream(song) << text;
    return renderFile(song, name, frames);
}

// `doziveda compile` of a song text (its report in report), then the render of the image.
std::vector<float> compileAndRender(const std::string& text, const std::string& name, int64_t frames,
                                    std::string& report) {
    const fs::path song = scratch(name + ".toml");
    std::ofstream(song) << text;
    const fs::path image = scratch(name + ".bin");
    const fs::path said = scratch(name + ".txt");
    const std::string command =
        std::string(DOZIVEDA_BINARY) + " compile " + song.string() + " -o " + image.string() + " >" + said.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    report = readText(said);
    return renderFile(image, name, frames);
}

// The output expected from host frame from on: the song from from - 256 on, after
// silence before the song's time 0.
std::vector<float> expected(const std::vector<float>& song, int64_t from, int64_t frames) {
    std::vector<float> want;
    for (int64_t h = from; h < from + frames; ++h) {
        const int64_t s = h - 256;
        want.push_back(s < 0 ? 0.0f : song[2 * s]);
        want.push_back(s < 0 ? 0.0f : song[2 * s + 1]);
    }
    return want;
}

void sendPart(TestHost& host) {
    for (const HostEvent& e : kPart) host.midi(e.frame, e.status, e.data1, e.data2);
}

// The index of the first difference, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
    return -1;
}

TEST(Lv2Instrument, DescriptionNamesItsClassPortsLatencyAndFeatures) {
    const LilvPlugin* plugin = instrumentPlugin();
    ASSERT_NE(plugin, nullptr) << "the bundle is not on LV2_PATH";
    LilvWorld* world = lv2World();
    const LilvPluginClass* cls = lilv_plugin_get_class(plugin);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(cls)), "http://lv2plug.in/ns/lv2core#InstrumentPlugin");
    EXPECT_EQ(lilv_plugin_get_num_ports(plugin), 40u);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), 4u);
    LilvNode* schedule = lilv_new_uri(world, LV2_WORKER__schedule);
    LilvNode* map = lilv_new_uri(world, LV2_URID__map);
    LilvNode* state = lilv_new_uri(world, LV2_STATE__interface);
    LilvNode* work = lilv_new_uri(world, LV2_WORKER__interface);
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_TRUE(lilv_nodes_contains(required, schedule));
    EXPECT_TRUE(lilv_nodes_contains(required, map));
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, state));
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, work));
    lilv_nodes_free(required);
    for (LilvNode* n : {schedule, map, state, work}) lilv_node_free(n);
    // The controllers of the channel MIDI channel 1 plays, named, 0 to 127.
    LilvNode* symbol = lilv_new_string(world, "cc_osc0_cutoff");
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    ASSERT_NE(port, nullptr);
    LilvNode* name = lilv_port_get_name(plugin, port);  // the caller's to free
    EXPECT_STREQ(lilv_node_as_string(name), "osc0.cutoff (controller 2)");
    lilv_node_free(name);
    lilv_node_free(symbol);

    TestHost host;
    ASSERT_TRUE(host.ok());
    host.run(64);
    EXPECT_EQ(host.latency(), 256.0f);
    host.getStatus(64);
    host.run(64);
    EXPECT_EQ(host.status(), "playing the default song");
}

TEST(Lv2Instrument, AnyBlockSizesGiveTheRenderOfTheSameNotes) {
    const std::vector<float> want = expected(render(partSongText(), "part", kFrames), 0, kFrames);
    const std::vector<std::vector<uint32_t>> sizes = {{64}, {97}, {256}, {1024}, {0, 1, 64, 97, 1024}};
    for (const std::vector<uint32_t>& s : sizes) {
        TestHost host;
        ASSERT_TRUE(host.ok());
        sendPart(host);
        const std::vector<float> got = host.runBlocks(s, kFrames);
        EXPECT_EQ(firstDifference(got, want), -1) << "blocks of " << s.front() << " (first of " << s.size() << ")";
    }
}

TEST(Lv2Instrument, TwoInstancesInterleavedGiveWhatEachGivesAlone) {
    TestHost alone;
    sendPart(alone);
    const std::vector<float> want = alone.runBlocks({97}, kFrames);
    TestHost quiet;
    const std::vector<float> wantQuiet = quiet.runBlocks({64}, kFrames);

    TestHost a, b;
    sendPart(a);
    std::vector<float> gotA, gotB;
    while (a.frame() < kFrames) {
        a.run(static_cast<uint32_t>(std::min<int64_t>(97, kFrames - a.frame())), &gotA);
        b.run(static_cast<uint32_t>(std::min<int64_t>(64, kFrames - b.frame())), &gotB);
    }
    while (b.frame() < kFrames) b.run(static_cast<uint32_t>(std::min<int64_t>(64, kFrames - b.frame())), &gotB);
    EXPECT_EQ(firstDifference(gotA, want), -1);
    EXPECT_EQ(firstDifference(gotB, wantQuiet), -1);
}

// A song loaded through its path parameter, then the host relocates: after the
// worker's reply the output is the song's own from the new position. Relocates
// before the song's time 0, off the grid and far on; the worker answering at once,
// some blocks later, or the host bouncing (seeking inside run()).
TEST(Lv2Instrument, ARelocateGivesWhatTheSongHasThere) {
    const std::string text = ownSongText();
    const fs::path path = scratch("own.toml");
    std::ofstream(path) << text;
    const int64_t kLast = 70000;
    const std::vector<float> song = render(text, "own-render", kLast + 4096);
    struct Case {
        int64_t target;
        int delayBlocks;
        bool freewheel;
    };
    const Case cases[] = {{100, 0, false}, {30000 + 77, 0, false}, {kLast, 3, false}, {45000 + 13, 2, true},
                          {512, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("relocate to " + std::to_string(c.target) + ", worker " + std::to_string(c.delayBlocks));
        TestHost host(44100.0, c.delayBlocks);
        host.freewheel() = c.freewheel ? 1.0f : 0.0f;
        host.setSong(10, path.string());
        host.position(0, 0, 1.0);
        host.runBlocks({97}, 3000);
        EXPECT_EQ(host.songPath(), path.string());
        // The host jumps at a block's start: its position report is the block's first event.
        host.position(host.frame(), c.target, 1.0);
        std::vector<float> got = host.runBlocks({128}, 128 * (c.delayBlocks + 2));
        const int64_t settled = host.frame();
        std::vector<float> after = host.runBlocks({64}, 2048);
        const int64_t shift = c.target - 3000;  // host frame = own frame + shift from the jump on
        EXPECT_EQ(firstDifference(after, expected(song, settled + shift, 2048)), -1);
        if (c.freewheel || c.delayBlocks == 0) {
            // Landed at once (bouncing) or after the jump's block: nothing but the song.
            got.insert(got.end(), after.begin(), after.end());
            const int64_t from = c.freewheel ? 3000 : 3128;
            const std::vector<float> tail(got.begin() + 2 * (from - 3000), got.end());
            EXPECT_EQ(firstDifference(tail, expected(song, from + shift, host.frame() - from)), -1);
        }
    }
}

// A host's loop: the first return to the loop's start waits for the worker, every
// later one restores the state kept there at once: no silence, the song's own frames.
TEST(Lv2Instrument, ALoopsLaterPassesStartAtOnce) {
    const std::string text = ownSongText();
    const fs::path path = scratch("loop.toml");
    std::ofstream(path) << text;
    const int64_t kStart = 30000 + 77;
    const std::vector<float> song = render(text, "loop-render", kStart + 4096);
    TestHost host(44100.0, 3);
    host.setSong(10, path.string());
    host.position(0, 0, 1.0);
    host.runBlocks({97}, 3000);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        host.position(host.frame(), kStart, 1.0);
        const std::vector<float> got = host.runBlocks({128}, 2048);
        if (pass == 0) continue;  // the worker's first seek: silence until it lands
        EXPECT_EQ(firstDifference(got, expected(song, kStart, 2048)), -1);
    }
}

TEST(Lv2Instrument, ASongThatDoesNotLoadLeavesThePreviousOnePlaying) {
    const fs::path bad = scratch("bad.toml");
    std::ofstream(bad) << "[channel.0]\nuse = \"no-such-preset\"\n";
    TestHost host;
    sendPart(host);
    host.setSong(50, bad.string());
    const std::vector<float> got = host.runBlocks({97}, kFrames);
    TestHost alone;
    sendPart(alone);
    EXPECT_EQ(firstDifference(got, alone.runBlocks({97}, kFrames)), -1);
    EXPECT_NE(host.status().find("not loaded"), std::string::npos) << host.status();
    EXPECT_NE(host.status().find("no-such-preset"), std::string::npos) << host.status();
    EXPECT_GE(host.logCalls(), 1);
}

// State saved from one instance plays the same in a fresh one, from the image it
// holds: the song file is changed after the save and not read again.
TEST(Lv2Instrument, SavedStatePlaysTheSameInAFreshInstance) {
    const fs::path path = scratch("state.toml");
    std::ofstream(path) << ownSongText();
    TestHost first;
    first.setSong(0, path.string());
    first.runBlocks({256}, 1024);
    LilvState* state = lilv_state_new_from_instance(
        instrumentPlugin(), first.instance(), UridMap::instance().mapFeature(), nullptr, nullptr, nullptr, nullptr,
        [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first.features());
    ASSERT_NE(state, nullptr);
    std::ofstream(path) << "[channel.0]\nuse = \"bell\"\n";  // not what the session holds

    TestHost fresh;
    lilv_state_restore(state, fresh.instance(), nullptr, nullptr, 0, fresh.features());
    lilv_state_free(state);
    fresh.getStatus(0);
    const std::vector<float> got = fresh.runBlocks({97}, 20000);
    EXPECT_EQ(fresh.songPath(), path.string());
    EXPECT_NE(fresh.status().find("saved in the session"), std::string::npos) << fresh.status();
    const std::vector<float> song = render(ownSongText(), "state-render", 20000);
    EXPECT_EQ(firstDifference(got, expected(song, 0, 20000)), -1);
}

// A preset puts its instrument on MIDI channel 1: a note there sounds as the
// preset's song (from the bundle) with that note.
TEST(Lv2Instrument, APresetPlaysItsInstrumentOnChannelOne) {
    LilvWorld* world = lv2World();
    LilvNode* uri = lilv_new_uri(world, "urn:doziveda:instrument#preset-bell");
    lilv_world_load_resource(world, uri);
    LilvState* preset = lilv_state_new_from_world(world, UridMap::instance().mapFeature(), uri);
    lilv_node_free(uri);
    ASSERT_NE(preset, nullptr);
    TestHost host;
    lilv_state_restore(preset, host.instance(), nullptr, nullptr, 0, host.features());
    lilv_state_free(preset);
    host.midi(100, 0x90, 72, 110);
    host.midi(3000, 0x80, 72, 0);
    host.getStatus(0);
    const std::vector<float> got = host.runBlocks({97}, 8000);
    EXPECT_EQ(fs::path(host.songPath()), fs::path(kBundle) / "songs" / "preset-bell.toml");

    std::string text = readText(fs::path(kBundle) / "songs" / "preset-bell.toml");
    const std::string song = "[song]\n";
    text.replace(text.find(song), song.size(), song + "samples_per_tick = 1.0\n");
    const std::string ch0 = "[channel.0]\nuse = \"bell\"\n";
    text.replace(text.find(ch0), ch0.size(), ch0 + "notes = [[100, 2900, 72, 110]]\n");
    EXPECT_EQ(firstDifference(got, expected(render(text, "bell-with-a-note", 8000), 0, 8000)), -1);
}

// At 48000 Hz the engine still runs at 44100 Hz and the output is resampled: the
// latency reported includes the converter's delay, and the output does not depend on
// the block sizes.
TEST(Lv2Instrument, OtherRatesAreResampledWhateverTheBlocks) {
    std::vector<float> first;
    for (const std::vector<uint32_t>& sizes : {std::vector<uint32_t>{64}, std::vector<uint32_t>{0, 1, 97, 1024}}) {
        TestHost host(48000.0);
        ASSERT_TRUE(host.ok());
        host.midi(500, 0x90, 60, 100);
        host.midi(20000, 0x80, 60, 0);
        const std::vector<float> got = host.runBlocks(sizes, 30000);
        EXPECT_GT(host.latency(), 256.0f * 48000 / 44100);
        if (first.empty()) {
            first = got;
            float peak = 0.0f;
            for (float v : got) peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.01f);
        } else {
            EXPECT_EQ(firstDifference(got, first), -1);
        }
    }
}

// The take: what the instance played, written as a MIDI file and imported with
// [[midi]] into the song it played, compiles (every event on its tick) to an image
// that renders the samples the host got, float for float after the latency. Blocks
// of mixed sizes; the worker answering at once or blocks later; a song chosen
// before playing (installed before the first event: a song coming in forgets the
// input pending), on a finer tick grid than the default song's, whose grid the take
// then follows.
TEST(Lv2Instrument, ATakeImportedIntoTheSongRendersWhatWasPlayed) {
    const std::string defaultText = readText(fs::path(kBundle) / "songs" / "default.toml");
    std::string fineText = defaultText;
    const std::string head = "[song]\n";
    fineText.replace(fineText.find(head), head.size(), head + "ticks_per_second = 2000\n");
    const fs::path fine = scratch("fine.toml");
    std::ofstream(fine) << fineText;
    struct Case {
        const char* name;
        int delayBlocks;
        bool chosen;  // the fine song chosen first
    };
    const Case cases[] = {{"take-at-once", 0, false}, {"take-later", 3, false}, {"take-on-a-chosen-song", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host(44100.0, c.delayBlocks);
        ASSERT_TRUE(host.ok());
        if (c.chosen) host.setSong(0, fine.string());
        sendPart(host);
        const std::vector<float> got = host.runBlocks({0, 1, 64, 97, 1024}, kFrames);
        const fs::path take = scratch(std::string(c.name) + ".mid");
        host.setTake(host.frame(), take.string());
        host.runBlocks({256}, 256 * (c.delayBlocks + 2));
        EXPECT_NE(host.status().find("take written: 12 events (exact"), std::string::npos) << host.status();
        const std::string text = (c.chosen ? fineText : defaultText) + "\n[[midi]]\nfile = \"" + take.string() + "\"\n";
        std::string report;
        const std::vector<float> song = compileAndRender(text, c.name, kFrames, report);
        EXPECT_NE(report.find("every event on its tick"), std::string::npos) << report;
        EXPECT_EQ(firstDifference(got, expected(song, 0, kFrames)), -1);
    }
}

// What a take says: a file that cannot be written keeps the take for another try; a
// relocate inside it makes it not exact, and says why; nothing played writes nothing;
// once written, the next take holds only what came after; events beyond what the
// take can gather in a block are counted, and the take is not exact.
TEST(Lv2Instrument, ATakeSaysWhatItHoldsAndStartsAnewOnceWritten) {
    TestHost host;
    ASSERT_TRUE(host.ok());
    host.midi(100, 0x90, 60, 100);
    host.midi(2000, 0x80, 60, 0);
    host.setTake(4096, (scratch("no-such-folder") / "take.mid").string());
    host.runBlocks({256}, 4096 + 512);
    EXPECT_NE(host.status().find("take not written (it goes on"), std::string::npos) << host.status();

    host.position(host.frame(), 20000, 1.0);  // a relocate: the worker lands within the block
    host.midi(host.frame() + 600, 0x90, 62, 100);
    host.midi(host.frame() + 1200, 0x80, 62, 0);
    const fs::path twoPasses = scratch("two-passes.mid");
    host.setTake(host.frame() + 2048, twoPasses.string());
    host.runBlocks({256}, 2048 + 512);
    EXPECT_NE(host.status().find("take written: 4 events (not exact: it spans a seek"), std::string::npos)
        << host.status();
    EXPECT_TRUE(fs::exists(twoPasses));

    const fs::path nothing = scratch("nothing.mid");
    host.setTake(host.frame(), nothing.string());
    host.runBlocks({256}, 512);
    EXPECT_NE(host.status().find("no take written: nothing was played"), std::string::npos) << host.status();
    EXPECT_FALSE(fs::exists(nothing));

    host.midi(host.frame() + 10, 0x90, 64, 100);
    host.midi(host.frame() + 500, 0x80, 64, 0);
    host.setTake(host.frame() + 1024, scratch("after.mid").string());
    host.runBlocks({256}, 1024 + 512);
    EXPECT_NE(host.status().find("take written: 2 events (exact"), std::string::npos) << host.status();

    // More events in one slice than the take gathers between two hand-overs.
    const int64_t block = host.frame();
    for (int i = 0; i < 1500; ++i) host.midi(block + i % 200, 0xB0, 2, static_cast<uint8_t>(i % 128));
    host.setTake(block + 2048, scratch("crowded.mid").string());
    host.runBlocks({1024, 256}, 2048 + 512);
    EXPECT_NE(host.status().find("take written: 1024 events (not exact: 476 events were played faster"),
              std::string::npos)
        << host.status();
}

}  // namespace
}  // namespace doziveda::testing
