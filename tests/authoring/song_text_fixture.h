// A scratch folder for song-text tests: write a song and the files it names, compile
// it with the project's presets, and read back what the image holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "authoring/song_compiler.h"
#include "authoring/song_image_reader.h"
#include "song/player.h"

namespace doziveda {

class SongTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "doziveda-song-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void writeFile(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static SongCompileOptions options() {
        SongCompileOptions o;
        o.presetDirs.push_back(DOZIVEDA_SOURCE_DIR "/presets");
        return o;
    }

    // Writes song.toml and compiles it.
    CompiledSong compile(const std::string& text, const SongCompileOptions& o = options()) {
        writeFile("song.toml", text);
        return compileSongFile(path("song.toml"), o);
    }

    // The message of the compile error, or "" when it compiles.
    std::string compileError(const std::string& text) {
        try {
            compile(text);
        } catch (const SongCompileError& e) {
            return e.what();
        }
        return "";
    }

    // Loads an image; it stays alive with the player.
    Player& load(const std::vector<uint8_t>& image) {
        image_ = image;
        player_ = std::make_unique<Player>();
        player_->load(image_.data(), image_.size(), {});
        return *player_;
    }

    std::filesystem::path dir_;
    std::vector<uint8_t> image_;
    std::unique_ptr<Player> player_;
};

}  // namespace doziveda
