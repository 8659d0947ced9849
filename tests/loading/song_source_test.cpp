// Reading a song as the commands take it: a MIDI file is arranged and compiled, and
// says which files it was made from (the player watches them).
#include "loading/song_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/midi_writer.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

// Eight notes, pitches 60 to 67, each starting 240 ticks after the last and lasting 200 ticks. The
// folder name carries the process id so that concurrent runs do not share it.
TEST(SongSource, AMidiFileNamesTheFilesItWasMadeFrom) {
    const fs::path dir = fs::temp_directory_path() / ("doziveda-song-source-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    MidiWriteTrack part{"Part", {}};
    for (uint32_t k = 0; k < 8; ++k) {
        part.events.push_back({240 * k, 0x90, uint8_t(60 + k), 100});
        part.events.push_back({240 * k + 200, 0x80, uint8_t(60 + k), 0});
    }
    const std::vector<uint8_t> bytes = writeMidiFile({part}, 480, 500000);
    const fs::path midi = dir / "tune.mid";
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    const SongInput input = readSongInput(midi.string(), "");
    // The folder is removed right after reading. The checks use only what readSongInput returned.
    fs::remove_all(dir);
    EXPECT_TRUE(input.fromFile);
    EXPECT_NE(input.arrangement, nullptr);
    // Matching by suffix accepts the file whatever folder prefix the path carries. The size test
    // comes first, because compare throws when its start position is past the string's end.
    const auto named = [&](const std::string& end) {
        return std::any_of(input.inputFiles.begin(), input.inputFiles.end(), [&](const std::string& file) {
            return file.size() >= end.size() && file.compare(file.size() - end.size(), end.size(), end) == 0;
        });
    };
    EXPECT_TRUE(named("tune.mid"));
    EXPECT_TRUE(named(".toml")) << "the preset the part plays";
}

}  // namespace
}  // namespace doziveda
