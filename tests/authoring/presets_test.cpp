// The preset library: every preset in presets/ plays a short phrase audibly and
// without reaching full scale, on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "authoring/preset_library.h"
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

// Every preset alone, one note at velocity 127 held for three seconds and then
// released, at C2, A2 and C4 where they fall in the preset's `range` (its middle
// note when none does): the output peaks between -12 and -6 dBFS, the room the docs
// promise for playing several together, and does not sit off zero. A patch preset
// plays on a plain channel at unity volume and level.
TEST_F(PresetTest, EveryPresetPeaksBetweenMinus12AndMinus6DbfsWithoutDcOffset) {
    constexpr int kStandardNotes[] = {36, 45, 60};  // C2, A2, C4
    constexpr uint32_t kFrames = 5 * 44100;
    // The mean of each side while the note is held, after its onset: a waveform or
    // effect off centre, not the lopsided first cycles of a decaying note.
    constexpr uint32_t kDcFrom = 44100;
    constexpr uint32_t kDcTo = 2 * 44100 + 39690;  // 2.9 s: the note is released at 3 s
    constexpr double kMaxDcOffset = 0.001;         // of full scale
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DOZIVEDA_SOURCE_DIR "/presets")) {
        if (entry.path().extension() != ".toml") continue;
        const std::string preset = entry.path().stem().string();
        const toml::table file = toml::parse_file(entry.path().string());
        PresetRange range;
        if (const toml::node* written = file.get("range")) range = readPresetRange(*written, preset + ".range");
        std::vector<int> notes;
        for (int note : kStandardNotes) {
            if (range.contains(note)) notes.push_back(note);
        }
        if (notes.empty()) notes.push_back((range.lowest + range.highest) / 2);
        const std::string channel =
            file.contains("oscillators")
                ? "[channel.0]\nenabled = true\npolyphony = 8\npan = 0.5\nvolume = 1.0\nlevel = 1.0\n"
                  "[channel.0.patches.0]\nuse = \"" +
                      preset + "\"\n"
                : "[channel.0]\nuse = \"" + preset + "\"\n";
        for (int note : notes) {
            SCOPED_TRACE(preset + " at note " + std::to_string(note));
            const CompiledSong song = compile(channel + "[[channel.0.sequence]]\nstep = 2880\nnotes = \"" +
                                              std::to_string(note) + "@127\"\n");
            std::vector<float> out;
            fixtures::renderImage(song.image, kFrames, {}, &out);
            float peak = 0.0f;
            double sum[2] = {};
            for (size_t i = 0; i < out.size(); ++i) {
                peak = std::max(peak, std::fabs(out[i]));
                if (i >= 2 * kDcFrom && i < 2 * kDcTo) sum[i % 2] += out[i];
            }
            const double peakDb = 20.0 * std::log10(double(peak));
            EXPECT_GE(peakDb, -12.0) << "too quiet";
            EXPECT_LE(peakDb, -6.0) << "too loud";
            for (double side : sum) EXPECT_LT(std::fabs(side / (kDcTo - kDcFrom)), kMaxDcOffset) << "off centre";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// A ride in eighths at 120 beats a minute (GM note 51) on the cymbal preset: each
// stroke stands apart, the sound falling well below its stroke's loudest before the
// next stroke, whether the notes are short or fill their eighths.
TEST_F(PresetTest, TheCymbalKeepsTheStrokesOfARideApart) {
    constexpr uint32_t kWindow = 441;         // 10 ms of RMS
    constexpr uint32_t kStrokeWindows = 25;   // an eighth at 120 beats a minute: 250 ms
    constexpr uint32_t kBeforeNextWindows = 3;
    const struct Case {
        const char* gate;
        double minDipDb;  // median over the strokes of loudest less quietest just before the next
    } cases[] = {
        {"0.25", 10.0},
        {"0.5", 8.0},
        {"1.0", 5.0},  // the note held to the next stroke: only the decay parts them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("gate ") + c.gate);
        const CompiledSong song =
            compile(std::string("[song]\nbpm = 120\n[channel.0]\nuse = \"cymbal\"\n[[channel.0.sequence]]\nstep = 48\n"
                                "repeat = 4\ngate = ") +
                    c.gate + "\nnotes = \"51 51 51 51 51 51 51 51\"\n");
        std::vector<float> out;
        fixtures::renderImage(song.image, 8 * 44100, {}, &out);
        std::vector<double> levelDb;
        for (size_t begin = 0; begin + 2 * kWindow <= out.size(); begin += 2 * kWindow) {
            double energy = 1e-20;
            for (size_t i = begin; i < begin + 2 * kWindow; ++i) energy += double(out[i]) * double(out[i]);
            levelDb.push_back(10.0 * std::log10(energy / (2 * kWindow)));
        }
        std::vector<double> dips;
        for (uint32_t stroke = 2; stroke < 30; ++stroke) {
            const auto first = levelDb.begin() + stroke * kStrokeWindows;
            const auto last = first + kStrokeWindows;
            dips.push_back(*std::max_element(first, last) - *std::min_element(last - kBeforeNextWindows, last));
        }
        std::nth_element(dips.begin(), dips.begin() + dips.size() / 2, dips.end());
        EXPECT_GE(dips[dips.size() / 2], c.minDipDb);
    }
}

}  // namespace
}  // namespace doziveda
