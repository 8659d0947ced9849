// PlayStatus: what the player shows while a song plays, in display units: the time
// heard, and peak levels mapped onto 0..1 of a 48 dB meter with a falling hold, so that
// the window and the terminal show the same thing.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/level_meter.h"

namespace doziveda {

struct PlayStatus {
    double seconds = 0.0;  // song time reaching the device
    float left = 0.0f;     // master peaks, 0..1 of the meter scale
    float right = 0.0f;
    float channels[LevelMeter::kChannels] = {};
    bool silent = false;  // no sound device: the song plays silently
    // One line about the player's state: seeking, paused, loop, mute and solo, the
    // error of a song that does not compile. Empty for none.
    std::string info;
};

// The text cut to at most width bytes, ending in "..." when cut (the window's font
// has no other ellipsis), never inside a UTF-8 character.
inline std::string elided(const std::string& text, size_t width) {
    if (text.size() <= width) return text;
    if (width < 3) return std::string(width, '.');
    size_t keep = width - 3;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0u) == 0x80u) --keep;
    return text.substr(0, keep) + "...";
}

// Peak level (0..1 of full scale) to meter position: -48 dBFS and below is 0, full
// scale is 1, linear in dB between.
inline float meterPosition(float peak) {
    constexpr float kRangeDb = 48.0f;
    if (!(peak > 0.0f)) return 0.0f;
    const float db = 20.0f * std::log10(peak);
    return std::clamp((db + kRangeDb) / kRangeDb, 0.0f, 1.0f);
}

// A meter rises at once and falls at a fixed rate, so short peaks stay visible.
class MeterBallistics {
public:
    static constexpr float kFallPerSecond = 1.5f;  // meter positions per second

    // Feeds the levels heard since the last update, dt seconds ago.
    void update(const LevelMeter::Levels& levels, double dt, PlayStatus& status) {
        const float fall = static_cast<float>(dt) * kFallPerSecond;
        const auto step = [fall](float& shown, float peak) { shown = std::max(meterPosition(peak), shown - fall); };
        step(left_, levels.left);
        step(right_, levels.right);
        for (int c = 0; c < LevelMeter::kChannels; ++c) step(channels_[c], levels.channels[c]);
        status.left = std::max(left_, 0.0f);
        status.right = std::max(right_, 0.0f);
        for (int c = 0; c < LevelMeter::kChannels; ++c) status.channels[c] = std::max(channels_[c], 0.0f);
    }

private:
    float left_ = 0.0f;
    float right_ = 0.0f;
    float channels_[LevelMeter::kChannels] = {};
};

}  // namespace doziveda
