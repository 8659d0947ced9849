// Effect processors and the master equaliser: cost per sample of one 256-frame
// slice of noise, processed in place as the channel and bus chains call them.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_support.h"
#include "fx/biquad_filter.h"
#include "fx/chorus.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/master_eq.h"
#include "voice/noise_table.h"
#include "fx/reverb.h"
#include "fx/vocoder.h"

namespace doziveda {
namespace {

using bench::Slice;

void BM_BiquadFilter(benchmark::State& state) {
    BiquadFilter filter{};
    filter.init();
    filter.enabled = 1;
    filter.mode = static_cast<int32_t>(state.range(0));
    filter.cutoff = 0.4f;
    filter.resonance = 0.6f;
    const Slice in = bench::noiseSlice(0.5f);
    // The filter takes its frame count from this block, not from an argument: each call processes
    // kSliceFrames samples on the reference render path.
    RenderBlock block{{}, kSliceFrames, nullptr, nullptr, nullptr, RenderPath::kReference};
    Slice work;
    for (auto _ : state) {
        // Restoring the noise on every pass means each pass filters the same input, not the
        // previous pass's output. The copy is inside the timed loop, so its cost is part of the
        // figure.
        work = in;
        filter.process(work.data(), work.data(), block);
        // DoNotOptimize and ClobberMemory together stop the compiler from dropping the in-place
        // writes as unused.
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
// DenseRange(0, 3) registers four runs, one for each mode value 0, 1, 2 and 3.
BENCHMARK(BM_BiquadFilter)->ArgName("mode")->DenseRange(0, 3);

void BM_Distortion(benchmark::State& state) {
    Distortion distortion{};
    distortion.init();
    distortion.enabled = 1;
    distortion.curve = static_cast<int32_t>(state.range(0));
    distortion.amount = 0.6f;
    // The amplitude of 1.2 puts many input samples beyond -1..1, so every curve gets input outside
    // the unit range.
    const Slice in = bench::noiseSlice(1.2f);
    Slice work;
    for (auto _ : state) {
        work = in;
        distortion.process(work.data(), kSliceFrames);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
// Four runs, one for each curve value 0 through 3.
BENCHMARK(BM_Distortion)->ArgName("curve")->DenseRange(0, 3);

void BM_Delay(benchmark::State& state) {
    auto delay = std::make_unique<Delay>();
    delay->init();
    delay->enabled = 1;
    delay->time = 0.3f;
    delay->feedback = 0.5f;
    delay->mix = 0.4f;
    const Slice in = bench::noiseSlice(0.5f);
    Slice work;
    for (auto _ : state) {
        work = in;
        delay->process(work.data(), work.data(), kSliceFrames);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
// A single run with fixed time, feedback and mix. The delay's buffer carries over between passes,
// so the feedback path stays filled after the first pass.
BENCHMARK(BM_Delay);

void BM_Chorus(benchmark::State& state) {
    auto chorus = std::make_unique<Chorus>();
    chorus->init();
    chorus->enabled = 1;
    chorus->delayA = 0.1f;
    chorus->delayB = 0.3f;
    chorus->wet = 0.5f;
    const Slice in = bench::noiseSlice(0.5f);
    Slice work;
    // The generator is made once, outside the loop, and each process call is passed the same
    // generator.
    RandomGenerator random{kSeedAfterNoiseTable};
    for (auto _ : state) {
        work = in;
        chorus->process(work.data(), work.data(), kSliceFrames, random);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
// A single run.
BENCHMARK(BM_Chorus);

void BM_Reverb(benchmark::State& state) {
    auto reverb = std::make_unique<Reverb>();
    reverb->init();
    reverb->enabled = 1;
    reverb->mix = 0.3f;
    reverb->roomSize = 0.8f;
    reverb->damping = 0.4f;
    reverb->wetGain = 1.0f;
    const Slice in = bench::noiseSlice(0.5f);
    Slice work;
    for (auto _ : state) {
        work = in;
        reverb->process(work.data(), work.data(), kSliceFrames);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
BENCHMARK(BM_Reverb);

void BM_Vocoder(benchmark::State& state) {
    auto vocoder = std::make_unique<Vocoder>();
    vocoder->init();
    vocoder->enabled = 1;
    // Different seeds give carrier and modulator different noise.
    const Slice carrier = bench::noiseSlice(0.5f, 1);
    const Slice modulator = bench::noiseSlice(0.5f, 2);
    // The output is written from the two read-only inputs, so no copy is needed. Unlike the other
    // benchmarks, this one's time includes no copy.
    Slice out;
    for (auto _ : state) {
        vocoder->process(out.data(), carrier.data(), modulator.data(), kSliceFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
BENCHMARK(BM_Vocoder);

void BM_MasterEq(benchmark::State& state) {
    MasterEq eq{};
    eq.setup(400.0f, 7000.0f);
    eq.lowGain = 1.2f;
    eq.midGain = 0.9f;
    eq.highGain = 1.3f;
    const Slice in = bench::noiseSlice(0.5f);
    Slice work;
    for (auto _ : state) {
        work = in;
        eq.process(work.data(), work.data(), kSliceFrames);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state);
}
// Reported per sample like the rest, so the figures compare directly.
BENCHMARK(BM_MasterEq);

}  // namespace
}  // namespace doziveda
