/*
 * Adds --volume and --gain to a command and turns whichever was given into one output factor;
 * because the two options exclude each other, factor() never has to choose between them.
 */
#include "app/output_gain.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "app/cli.h"

namespace doziveda {

void OutputGain::addOptions(CLI::App& command) {
    CLI::Option* volume =
        command
            .add_option("--volume", volume_,
                        "Output factor after the engine's own clip stage, before the 16-bit conversion (which clips "
                        "again above 1)")
            ->capture_default_str()
            ->check(finiteRange(0.0, kMaxVolume));
    gain_ = command.add_option("--gain", gainDb_, "The output factor in decibels instead: --gain -3 is --volume 0.708")
                ->check(finiteRange(kMinGainDb, kMaxGainDb));
    volume->excludes(gain_);
}

float OutputGain::factor() const {
    // Decibels become a factor by 10^(dB/20): -3 gives 0.708 and 24 gives about 15.85. Before
    // addOptions, gain_ is null and the factor is volume_, which is 1.
    if (gain_ != nullptr && gain_->count() > 0) return static_cast<float>(std::pow(10.0, gainDb_ / 20.0));
    return volume_;
}

}  // namespace doziveda
