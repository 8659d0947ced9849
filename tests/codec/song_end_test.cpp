#include "codec/song_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace doziveda {
namespace {

// Frames of a made-up output: sound (1 on the left) in [soundFrom, soundTo), zero
// elsewhere.
std::vector<int16_t> output(uint64_t frames, uint64_t soundFrom, uint64_t soundTo) {
    std::vector<int16_t> pcm(2 * frames, 0);
    for (uint64_t i = soundFrom; i < std::min(soundTo, frames); ++i) pcm[2 * i] = 1;
    return pcm;
}

// Feeds the output in pieces of `piece` frames; returns the frames taken.
uint64_t feedAll(SongEnd& end, const std::vector<int16_t>& pcm, uint32_t piece) {
    uint64_t taken = 0;
    const uint64_t frames = pcm.size() / 2;
    for (uint64_t at = 0; at < frames; at += piece) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, frames - at));
        taken += end.feed(pcm.data() + 2 * at, n);
    }
    return taken;
}

TEST(SongEndTest, LastEventThenASecondOfSilenceAtMostThirtySecondsOfTail) {
    constexpr uint64_t kSecond = 44100;
    const struct Case {
        const char* name;
        uint64_t eventFrames;
        uint64_t soundFrom, soundTo;
        uint64_t want;      // SongEnd::kNotYet: not ended within the output
        uint64_t soundEnd;  // once ended: after the last frame that sounded
    } cases[] = {
        {"no events: one second of silence", 0, 0, 0, kSecond, 0},
        {"silence before the last event does not end it", 3 * kSecond, 0, 0, 3 * kSecond, 0},
        {"a tail that dies away", kSecond, 0, 2 * kSecond, 3 * kSecond, 2 * kSecond},
        {"the silent second may start before the last event", 2 * kSecond, 0, kSecond / 2, 2 * kSecond, kSecond / 2},
        {"a tail that never dies: 30 s", kSecond, 0, 100 * kSecond, 31 * kSecond, 31 * kSecond},
        {"not ended yet", kSecond, 0, 100 * kSecond, SongEnd::kNotYet, 0},  // output only 20 s long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t frames = c.want == SongEnd::kNotYet ? 20 * kSecond : c.want + 5 * kSecond;
        const std::vector<int16_t> pcm = output(frames, c.soundFrom, c.soundTo);
        // The real-time player feeds whatever the device asks for: the end must not
        // depend on the pieces.
        for (uint32_t piece : {1024u, 4096u, 44100u, 77777u}) {
            SongEnd end(c.eventFrames);
            const uint64_t taken = feedAll(end, pcm, piece);
            EXPECT_EQ(end.end(), c.want) << "pieces of " << piece;
            EXPECT_EQ(taken, c.want == SongEnd::kNotYet ? frames : c.want) << "pieces of " << piece;
            if (c.want != SongEnd::kNotYet) {
                EXPECT_EQ(end.soundEnd(), c.soundEnd) << "pieces of " << piece;
            }
        }
    }
}

}  // namespace
}  // namespace doziveda
