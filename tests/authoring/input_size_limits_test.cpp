// Every file the toolchain reads has a size limit, checked from the file's size before
// its contents are read (docs/limits.md). The files here are sparse: one byte over
// each limit costs no disk, and as they hold only zeros, any reader that looked
// inside would fail with another message than the limit's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "authoring/midi_file.h"
#include "authoring/sample_import.h"
#include "authoring/sample_record_file.h"
#include "authoring/song_compiler.h"
#include "authoring/soundfont.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

class InputSizeLimits : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("doziveda-limits-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file of the given size: the bytes given, then zeros (a hole).
    fs::path sparse(const std::string& name, uintmax_t size, const std::string& head = {}) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << head;
        fs::resize_file(path, size);
        return path;
    }

    fs::path dir;
};

std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string u32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

TEST_F(InputSizeLimits, EachReaderRefusesAFileOverItsLimitBeforeReadingIt) {
    constexpr uintmax_t MiB = uintmax_t(1) << 20;
    // A SoundFont whose 'shdr' chunk claims one header more than can be addressed;
    // the file is long enough to hold it.
    const uint32_t shdrBytes = 65537 * 46;
    const std::string font =
        "RIFF" + u32(4 + 12 + 8 + shdrBytes) + "sfbkLIST" + u32(4 + 8 + shdrBytes) + "pdtashdr" + u32(shdrBytes);
    struct Case {
        const char* what;
        std::function<void(InputSizeLimits&)> read;
        const char* message;
    };
    const Case cases[] = {
        {"audio file to import", [](auto& t) { importSampleFile(t.sparse("big.wav", 512 * MiB + 1).string()); },
         "larger than the 512 MiB a sample file may be"},
        {"MIDI file", [](auto& t) { readMidiFile(t.sparse("big.mid", 256 * MiB + 1).string()); },
         "larger than 256 MiB"},
        {"sample record file", [](auto& t) { readSampleRecordFile(t.sparse("record.wav", 64 * MiB + 1).string()); },
         "larger than 64 MiB"},
        {"song text", [](auto& t) { compileSongFile(t.sparse("song.toml", 64 * MiB + 1).string()); },
         "larger than 64 MiB"},
        {"preset file",
         [](auto& t) {
             t.sparse("huge.toml", 64 * MiB + 1);
             compileSongText("[channel.0]\nuse = \"huge\"\n", (t.dir / "song.toml").string());
         },
         "is larger than 64 MiB"},
        {"SoundFont sample headers",
         [&font](auto& t) { SoundFont::read(t.sparse("big.sf2", font.size() + shdrBytes, font).string()); },
         "more than the 65,536 a SoundFont can address"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf([&] { c.read(*this); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace doziveda
