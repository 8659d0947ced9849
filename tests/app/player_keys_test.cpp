// The player's keys: terminal bytes to keys, and what the keys ask of the playback
// controller (a controller over a small song, driven without a device).
#include "app/player_keys.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/playback_controller.h"
#include "loading/song_source.h"
#include "render/grid_renderer.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

std::vector<int> decode(const std::string& bytes, bool loneEscapeAtEnd = true) {
    std::vector<int> keys;
    decodeTerminalKeys(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), loneEscapeAtEnd, keys);
    return keys;
}

TEST(TerminalKeys, BytesBecomeKeys) {
    const struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> want;
    } cases[] = {
        {"letters and space", "r l ?", {'r', ' ', 'l', ' ', '?'}},
        {"arrows", "\x1b[D\x1b[C", {kKeyLeft, kKeyRight}},
        {"home, four spellings", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {kKeyHome, kKeyHome, kKeyHome, kKeyHome}},
        {"other sequences are dropped", "\x1b[A\x1b[1;5C\x1b[15~x", {'x'}},
        {"a lone Escape", "\x1b", {kKeyEscape}},
        {"keys then a lone Escape", "3\x1b", {'3', kKeyEscape}},
        {"a cut-off sequence is no Escape", "\x1b[", {}},
    };
    for (const Case& k : cases) EXPECT_EQ(decode(k.bytes), k.want) << k.name;
    // An Escape that ends the bytes while more may follow is not taken for a key.
    EXPECT_EQ(decode("\x1b", false), std::vector<int>{});
}

std::unique_ptr<LoadedSong> silentSong() {
    SongWriter writer = fixtures::sawSong(0);
    writer.setSamplesPerTick(441.0);
    writer.addNote(0, 0, 100, 60, 100);
    auto song = std::make_unique<LoadedSong>();
    song->input.image = writer.write();
    song->player.load(song->input.image.data(), song->input.image.size(), {});
    return song;
}

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        // 120 beats a minute in 4/4: a bar is 2 s, 88200 frames.
        controller = std::make_unique<PlaybackController>(
            renderer,
            [this](const std::function<void()>& work) {
                std::lock_guard<std::mutex> guard(lock);
                work();
            },
            silentSong(), [] { return silentSong(); }, SongMetre{120.0, 4});
        controller->start({}, 0, 0);
        renderer.startPlayback();
    }
    // Where the song is after the keys' requests are done.
    int64_t position() {
        controller->waitIdle();
        return renderer.songFrame();
    }

    std::mutex lock;
    GridRenderer renderer;
    std::unique_ptr<PlaybackController> controller;
};

TEST_F(Keys, ArrowsMoveByBarsAndQuickPressesAddUp) {
    PlayerKeys keys(*controller);
    keys.press(kKeyRight, 100000, 10.0);  // heard in bar 2 (from 88200): to bar 3
    EXPECT_EQ(position(), 176384);        // 176400 down to the slice grid
    keys.press(kKeyRight, 100000, 10.5);  // the ear has not caught up yet: bar 4
    EXPECT_EQ(position(), 264448);
    keys.press(kKeyLeft, 270000, 20.0);  // later: from what is heard, bar 4, back to bar 3
    EXPECT_EQ(position(), 176384);
    keys.press(kKeyHome, 270000, 30.0);
    EXPECT_EQ(position(), 0);
    keys.press(kKeyLeft, 1000, 40.0);  // not before the start
    EXPECT_EQ(position(), 0);
}

TEST_F(Keys, ChannelKeysMuteAndSoloTheEnginesChannels) {
    PlayerKeys keys(*controller);
    const struct Step {
        std::vector<int> keys;
        uint32_t mute, solo, mask;
    } steps[] = {
        {{'2'}, 0b100, 0, 0b100},
        {{'f'}, 0x8004, 0, 0x8004},
        {{'2'}, 0x8000, 0, 0x8000},
        {{'s', 'a'}, 0x8000, 0x0400, 0xFBFF},
        {{'s', '3'}, 0x8000, 0x0408, 0xFBF7},
        {{'u'}, 0, 0, 0},
    };
    for (const Step& step : steps) {
        for (int key : step.keys) keys.press(key, 0, 0.0);
        const PlaybackController::Status status = controller->status();
        EXPECT_EQ(status.mute, step.mute);
        EXPECT_EQ(status.solo, step.solo);
        EXPECT_EQ(renderer.synth->muteMask, step.mask);
    }
}

TEST_F(Keys, TheLoopKeyMarksLoopsAndEnds) {
    PlayerKeys keys(*controller);
    keys.press('l', 100000, 0.0);  // bar 2 starts at 88200
    EXPECT_NE(keys.loopMarkText(), "");
    keys.press('l', 300000, 1.0);  // heard in bar 4: the loop ends where bar 5 starts
    controller->waitIdle();
    PlaybackController::Status status = controller->status();
    EXPECT_TRUE(status.looping);
    EXPECT_EQ(status.loopFrom, 88064u);
    EXPECT_EQ(status.loopTo, 352768u);  // 352800 down to the grid
    EXPECT_EQ(renderer.songFrame(), 88064);
    keys.press('l', 120000, 2.0);
    controller->waitIdle();
    EXPECT_FALSE(controller->status().looping);
    EXPECT_EQ(keys.press(kKeyEscape, 0, 3.0), PlayerKeys::Result::Quit);
    EXPECT_EQ(keys.press('?', 0, 3.0), PlayerKeys::Result::ShowHelp);
}

}  // namespace
}  // namespace doziveda
