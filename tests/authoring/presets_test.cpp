// The preset library: every preset in presets/ plays a short phrase audibly and
// without reaching full scale, on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "song_text_fixture.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

using PresetTest = SongTextTest;

// What each kind of preset is played with; 48 ticks a step at 192 ticks per second.
std::string phraseFor(const std::string& preset) {
    static const std::map<std::string, std::string> kPhrases = {
        {"kick", "C2 . . . C2 . . . C2 . C2 . C2 . . ."},
        {"snare", ". . D2 . . . D2 . . . D2 . . . D2 D2"},
        {"hat", "F#2 F#2 F#2 F#2 F#2 F#2 F#2 F#2"},
        {"bass", "C2 - - . C2 . Eb2 - F2 - . G1 - - - ."},
        {"pad", "C4+Eb4+G4 - - - - - - . Ab3+C4+Eb4 - - - - - - ."},
        {"bell", "C4+Eb4+G4 - - - - - - . Ab3+C4+Eb4 - - - - - - ."},
        {"vocoder-voice", "C4+Eb4+G4 - - - - - - . Ab3+C4+Eb4 - - - - - - ."},
        {"noise-sweep", "C4 - - - - - - - - - - - - - - ."},
    };
    const auto found = kPhrases.find(preset);
    return found != kPhrases.end() ? found->second : "C4 - Eb4 . G4 - Bb4 . C5 - - . G4 . Eb4 .";
}

TEST_F(PresetTest, EveryPresetIsAudibleAndDoesNotClip) {
    std::set<std::string> presets;
    for (const auto& entry : std::filesystem::directory_iterator(DOZIVEDA_SOURCE_DIR "/presets")) {
        if (entry.path().extension() == ".toml") presets.insert(entry.path().stem().string());
    }
    for (const char* wanted : {"bass", "lead", "pad", "pluck", "kick", "snare", "hat", "vocoder-voice"}) {
        EXPECT_EQ(presets.count(wanted), 1u) << "no preset " << wanted;
    }
    for (const std::string& preset : presets) {
        SCOPED_TRACE(preset);
        const CompiledSong song =
            compile("[song]\nbpm = 120\n[channel.0]\nuse = \"" + preset +
                    "\"\n[[channel.0.sequence]]\nstep = 48\nnotes = \"" + phraseFor(preset) + "\"\n");
        EXPECT_TRUE(song.report.notices.empty());
        const std::vector<int16_t> pcm = fixtures::renderImage(song.image, 6 * 44100);
        int peak = 0;
        double energy = 0.0;
        for (int16_t s : pcm) {
            peak = std::max(peak, std::abs(int(s)));
            energy += double(s) * double(s);
        }
        const double rmsDb = 10.0 * std::log10(energy / double(pcm.size()) / (32768.0 * 32768.0));
        EXPECT_LT(peak, 32767) << "reaches full scale";
        EXPECT_GT(rmsDb, -45.0) << "nearly silent";
    }
}

}  // namespace
}  // namespace doziveda
