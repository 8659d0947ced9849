// OutputGain: the output level options of `render` and `play`. --volume is a factor,
// --gain the same in decibels (--gain -3 is a factor of 0.708); they exclude each
// other. The gain acts after the engine's own clip stage (the master section clips
// its output to full scale), where the float output is converted to 16 bits and
// clipped once more: it makes a song quieter or louder, but cannot take back what
// the engine's clip has already cut, and above 1 (0 dB) it clips the loudest parts.
#pragma once

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace doziveda {

class OutputGain {
public:
    static constexpr float kMaxVolume = 16.0f;
    static constexpr double kMinGainDb = -120.0;
    static constexpr double kMaxGainDb = 24.0;  // about the factor 16

    // Adds --volume and --gain to a command.
    void addOptions(CLI::App& command);

    // The factor on the output: --volume, or --gain as a factor, or 1.
    float factor() const;

private:
    float volume_ = 1.0f;
    double gainDb_ = 0.0;
    CLI::Option* gain_ = nullptr;
};

}  // namespace doziveda
