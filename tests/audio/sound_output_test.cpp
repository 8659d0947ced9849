// The sound set-up and the start of playback: the order of the device's steps, the
// message each failure shows and how the set-up goes on, the ring's silence until
// playback starts, and a second start doing nothing.
#include "audio/sound_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/grid_renderer.h"
#include "support/test_song.h"
#include "virtual_sound_device.h"

namespace doziveda {
namespace {

using testing::GridSong;
using testing::VirtualSoundDevice;

struct Messages {
    MessageSink sink() {
        return [this](const char* message, const std::string& detail) {
            shown.emplace_back(message);
            details.push_back(detail);
        };
    }
    std::vector<std::string> shown;
    std::vector<std::string> details;
};

void renderThrough(void* renderer, int16_t* dst, uint32_t frames) {
    static_cast<GridRenderer*>(renderer)->render(dst, frames);
}

TEST(SoundSetUp, EachFailedStepShowsItsMessageAndTheSetUpGoesOn) {
    using Step = VirtualSoundDevice::Step;
    struct Case {
        Step failing;
        std::vector<std::string> messages;
        std::vector<std::string> steps;
        bool silent;  // the stream fell back to the silent device
    };
    const std::vector<std::string> allSteps = {"create", "coop", "primary", "format", "release", "buffer"};
    const Case cases[] = {
        {Step::kNone, {}, allSteps, false},
        {Step::kCreate, {kMessageNoDevice, kMessageNoStream}, {"create", "buffer"}, true},
        {Step::kCooperativeLevel, {kMessageNoCooperativeLevel, kMessageNoStream}, {"create", "coop", "buffer"}, true},
        // No primary buffer: no format to set and nothing to release; the device works.
        {Step::kPrimaryBuffer, {kMessageNoPrimaryBuffer}, {"create", "coop", "primary", "buffer"}, false},
        {Step::kPrimaryFormat, {kMessagePrimaryFormat}, allSteps, false},
        {Step::kBuffer, {kMessageNoStream}, allSteps, true},
    };
    for (const Case& c : cases) {
        VirtualSoundDevice device(c.failing, 0xA5);
        SoundOutput output;
        Messages messages;
        GridRenderer renderer;  // no song: renders silence
        setUpSound(output, device, nullptr, RenderFunction{&renderThrough, &renderer}, messages.sink());
        output.thread.stop();
        const std::string label = "failing step " + std::to_string(c.failing);
        EXPECT_EQ(messages.shown, c.messages) << label;
        EXPECT_EQ(device.log, c.steps) << label;
        EXPECT_EQ(output.silent, c.silent) << label;
        for (const std::string& detail : messages.details) EXPECT_EQ(detail, "virtual failure") << label;
        // There is always a stream, and it starts as one second of silence.
        ASSERT_NE(output.stream.buffer, nullptr) << label;
        EXPECT_EQ(output.stream.size, kStreamBytes) << label;
        EXPECT_EQ(output.stream.buffer.get() == device.ring, !c.silent) << label;
        LockRegion region;
        output.stream.lock(region, 0, 0, kLockEntireBuffer);
        ASSERT_EQ(region.bytes1, kStreamBytes) << label;
        for (uint32_t i = 0; i < region.bytes1; ++i) ASSERT_EQ(region.ptr1[i], 0) << label << " byte " << i;
        output.stream.unlock(region);
    }
}

TEST(SoundSetUp, TheRingStaysSilentUntilPlaybackStartsAndStartsOnlyOnce) {
    VirtualSoundDevice device;
    SoundOutput output;
    Messages messages;
    GridSong song;
    setUpSound(output, device, nullptr, RenderFunction{&renderThrough, &song.renderer}, messages.sink());
    output.thread.stop();  // the test runs the fill steps itself
    ASSERT_NE(device.ring, nullptr);

    // Fills before the start of playback write silence and leave the song at time 0.
    device.ring->play();  // as if the device ran on its own
    device.ring->advance(40000);
    output.thread.fillStep();
    for (uint32_t i = 0; i < kStreamBytes; ++i) ASSERT_EQ(device.ring->data()[i], 0) << i;
    EXPECT_EQ(song.player.eventList()->now, 0);
    const int playsBefore = device.ring->plays;

    EXPECT_TRUE(startPlayback(output, song.renderer));
    EXPECT_FALSE(startPlayback(output, song.renderer));
    EXPECT_EQ(device.ring->plays, playsBefore + 1);
    EXPECT_TRUE(song.renderer.playing.load());
    EXPECT_FALSE(song.renderer.paused.load());

    device.ring->advance(4000);
    output.thread.fillStep();
    // The song starts with this fill: 1000 frames given out, four whole slices rendered.
    EXPECT_EQ(song.player.eventList()->now, 1024);
    int nonZero = 0;
    for (uint32_t i = 40000; i < 44000; ++i) nonZero += device.ring->data()[i] != 0;
    EXPECT_GT(nonZero, 0);
}

}  // namespace
}  // namespace doziveda
