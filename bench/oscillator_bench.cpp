// Oscillator render cost per waveform, 256-frame slices of one sustained note,
// with the voice filter off (filter:0) and in two-stage mode (filter:2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench_support.h"
#include "voice/noise_table.h"
#include "voice/note_frequency_table.h"
#include "voice/oscillator.h"

namespace doziveda {
namespace {

// One second of a 220 Hz sine, played in a forward loop by the bank player.
const std::vector<float>& bankSample() {
    static const std::vector<float> data = [] {
        std::vector<float> v(44100);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / 44100.0));
        return v;
    }();
    return data;
}

void BM_Oscillator(benchmark::State& state, int32_t waveform) {
    auto osc = std::make_unique<Oscillator>();
    osc->init();
    osc->waveform = waveform;
    osc->flags = kFlagEnabled | kFlagSub1 | kFlagSub2 | kFlagSub3;  // all four sub-oscillators
    osc->filterMode = static_cast<int32_t>(state.range(0));
    osc->cutoff = 0.5f;
    osc->resonance = 0.5f;
    osc->attack = 1.0f;
    osc->sustain = 1.0f;
    osc->level = 0.5f;
    osc->pulseWidth = 0.3f;  // pulse threshold; also the string's weight bound
    osc->detune = 0.05f;
    const std::vector<float>& sample = bankSample();
    osc->bankPlayer.data = sample.data();
    osc->bankPlayer.length = static_cast<int32_t>(sample.size());
    osc->bankPlayer.loopMode = kLoopForward;
    osc->bankPlayer.loopStart = 1000;
    osc->bankPlayer.loopEnd = 40000;
    osc->restart();

    RandomGenerator random{kSeedAfterNoiseTable};
    RenderBlock block{VoiceNote{57, 0.8f, 1, 0, 0}, kSliceFrames, nullptr, nullptr, &random, RenderPath::kReference};
    float buffer[kSliceFrames];
    for (auto _ : state) {
        std::fill(std::begin(buffer), std::end(buffer), 0.0f);  // the channel clears once per slice
        benchmark::DoNotOptimize(osc->render(buffer, block));
        block.voice.noteOnPending = 0;
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}

BENCHMARK_CAPTURE(BM_Oscillator, triangle, 0)->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, square, 1)->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, saw, 2)->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, noise, int32_t{kWaveNoise})->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, pulse, 4)->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, bank_sample, int32_t{kWaveBankSample})->ArgName("filter")->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Oscillator, pluck, int32_t{kWavePluck})->ArgName("filter")->Arg(0)->Arg(2);

}  // namespace
}  // namespace doziveda
