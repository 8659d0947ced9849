// The file watcher on real files: a save is one change once the files have settled,
// whichever way the editor writes it.
#include "app/file_watcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace doziveda {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class Watching : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("doziveda-watch-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        write(dir / "song.toml", "[song]\n");
        write(dir / "lead.toml", "[oscillators.0]\n");
        watcher.watch({(dir / "song.toml").string(), (dir / "lead.toml").string()});
    }
    void TearDown() override { fs::remove_all(dir); }

    // Polls from time t for a second of steady clock in 50 ms steps; the times at
    // which changed() said yes.
    std::vector<double> pollFrom(double t) {
        std::vector<double> at;
        for (double now = t; now < t + 1.0; now += 0.05) {
            if (watcher.changed(now)) at.push_back(now);
        }
        return at;
    }

    fs::path dir;
    FileWatcher watcher;
};

TEST_F(Watching, EachKindOfSaveIsOneChangeAfterItSettles) {
    const struct Case {
        const char* name;
        void (*save)(const fs::path& dir);
    } cases[] = {
        {"written in place", [](const fs::path& d) { write(d / "song.toml", "[song]\nbpm = 100\n"); }},
        {"a named file", [](const fs::path& d) { write(d / "lead.toml", "[oscillators.1]\n"); }},
        {"renamed over",
         [](const fs::path& d) {
             write(d / "new.tmp", "[song]\nbpm = 90\n");
             fs::rename(d / "new.tmp", d / "song.toml");
         }},
        {"removed", [](const fs::path& d) { fs::remove(d / "lead.toml"); }},
        {"back again", [](const fs::path& d) { write(d / "lead.toml", "[oscillators.0]\n"); }},
    };
    double t = 10.0;
    EXPECT_TRUE(pollFrom(t).empty()) << "no change before a save";
    for (const Case& k : cases) {
        t += 10.0;
        k.save(dir);
        const std::vector<double> at = pollFrom(t);
        ASSERT_EQ(at.size(), 1u) << k.name;
        EXPECT_GE(at[0] - t, FileWatcher::kSettleSeconds) << k.name;
    }
}

TEST_F(Watching, ASaveInStepsIsOneChange) {
    double t = 10.0;
    write(dir / "song.toml", "");
    EXPECT_FALSE(watcher.changed(t));
    write(dir / "song.toml", "[song]\n[channel.0]\n");
    EXPECT_FALSE(watcher.changed(t + 0.25));  // it moved again: the settling starts over
    const std::vector<double> at = pollFrom(t + 0.3);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GE(at[0], t + 0.25 + FileWatcher::kSettleSeconds);
}

TEST_F(Watching, ASaveBeforeTheListIsRenewedIsStillAChange) {
    // A reload renews the list (the song may name other files now); a save made while
    // it compiled must not be taken as the known state.
    write(dir / "song.toml", "[song]\nbpm = 100\n");
    write(dir / "drums.toml", "[oscillators.0]\n");
    watcher.watch({(dir / "song.toml").string(), (dir / "drums.toml").string()});
    const std::vector<double> at = pollFrom(10.0);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_TRUE(pollFrom(20.0).empty()) << "reported once";
    write(dir / "drums.toml", "[oscillators.1]\n");
    EXPECT_EQ(pollFrom(30.0).size(), 1u) << "a file new to the list is watched from then on";
}

}  // namespace
}  // namespace doziveda
