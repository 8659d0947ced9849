// Whole songs built with the song writer, loaded and rendered as the program does,
// checked for what a listener would notice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/song_fixtures.h"

namespace doziveda {
namespace {

constexpr uint32_t kSecond = 44100;  // 960 ticks at the writer's default tempo

// Peak of the left+right float output over [from, to) frames.
float peak(const std::vector<float>& out, uint32_t from, uint32_t to) {
    float p = 0.0f;
    for (uint32_t i = from; i < to; ++i) p = std::max({p, std::fabs(out[2 * i]), std::fabs(out[2 * i + 1])});
    return p;
}

// Upward zero crossings of the left channel per 1000 frames over [from, to).
double crossingRate(const std::vector<float>& out, uint32_t from, uint32_t to) {
    int crossings = 0;
    for (uint32_t i = from + 1; i < to; ++i) {
        if (out[2 * (i - 1)] < 0.0f && out[2 * i] >= 0.0f) ++crossings;
    }
    return 1000.0 * crossings / (to - from);
}

std::vector<float> render(const SongWriter& song, uint32_t frames) {
    std::vector<float> out;
    fixtures::renderImage(song.write(), frames, {}, &out);
    return out;
}

TEST(EndToEnd, ANoteSoundsFromItsSliceUntilItsReleaseEnds) {
    SongWriter song = fixtures::sawSong();
    song.addNote(0, 960, 480, 57, 100);  // frame 44100 .. 66150
    const std::vector<float> out = render(song, 2 * kSecond);
    const uint32_t onSlice = kSecond / 256 * 256;  // the slice holding frame 44100
    EXPECT_LT(peak(out, 0, onSlice), 1e-4f);
    EXPECT_GT(peak(out, onSlice, onSlice + 256), 0.05f);
    EXPECT_GT(peak(out, 66000, 66100), 0.05f);
    EXPECT_LT(peak(out, 66150 + 8000, 2 * kSecond), 1e-4f);
}

TEST(EndToEnd, ARoutedChannelIsHeardOnlyThroughItsBus) {
    auto routed = [](float busLevel) {
        SongWriter song = fixtures::sawSong(3);
        song.synth().buses[2].sendMask = 1 << 3;
        song.synth().buses[2].level = busLevel;
        song.addNote(3, 0, 960, 60, 100);
        return render(song, kSecond / 2);
    };
    EXPECT_LT(peak(routed(0.0f), 0, kSecond / 2), 1e-4f);
    EXPECT_GT(peak(routed(1.0f), 0, kSecond / 2), 0.05f);
}

TEST(EndToEnd, ABusVocoderTakesItsModulatorChannelOutOfTheMix) {
    SongWriter song = fixtures::sawSong(1);
    song.synth().buses[0].modulatorMask = 1 << 1;
    song.synth().buses[0].vocoder.enabled = 1;
    song.addNote(1, 0, 960, 60, 100);
    // The carrier mask is empty, so the vocoder has nothing to filter: silence.
    EXPECT_LT(peak(render(song, kSecond / 2), 0, kSecond / 2), 1e-4f);
}

TEST(EndToEnd, MonoLegatoGlidesToTheNewNote) {
    SongWriter song = fixtures::sawSong();
    Oscillator& saw = song.synth().channels[0].patches[0].oscillators[0];
    saw.decay = 0.0f;  // hold the level
    saw.glide = 0.3f;
    song.addController(0, 0, 1, 127);     // mono mode
    song.addNoteOn(0, 0, 48, 100);        // C3
    song.addNoteOn(0, 960, 72, 100);      // C5 while C3 still sounds: legato
    song.addNoteOff(0, 3 * 960, 72);
    const std::vector<float> out = render(song, 3 * kSecond);
    const double low = crossingRate(out, kSecond - 8192, kSecond - 256);
    const double justAfter = crossingRate(out, kSecond + 256, kSecond + 2304);
    const double settled = crossingRate(out, 3 * kSecond - 8192, 3 * kSecond - 256);
    EXPECT_NEAR(settled / low, 4.0, 0.2);  // two octaves up in the end
    EXPECT_LT(justAfter, 2.0 * low);         // but not at once
    EXPECT_GT(peak(out, kSecond, kSecond + 512), 0.05f);  // no new attack gap
}

TEST(EndToEnd, AControllerActsFromTheSliceOfItsEvent) {
    auto song = [](bool withController) {
        SongWriter s = fixtures::sawSong();
        s.addNote(0, 0, 2 * 960, 60, 100);
        if (withController) s.addController(0, 960, 13, 20);  // channel level at frame 44100
        return render(s, 3 * kSecond / 2);
    };
    const std::vector<float> plain = song(false);
    const std::vector<float> quieter = song(true);
    const uint32_t slice = kSecond / 256 * 256;
    for (uint32_t i = 0; i < 2 * slice; ++i) ASSERT_EQ(plain[i], quieter[i]) << "sample " << i;
    EXPECT_NE(plain[2 * slice + 2], quieter[2 * slice + 2]);
    EXPECT_LT(peak(quieter, slice + 4096, slice + 8192), 0.5f * peak(plain, slice + 4096, slice + 8192));
}

}  // namespace
}  // namespace doziveda
