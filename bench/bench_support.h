// Shared pieces of the benchmarks: a slice of test signal and the ns-per-sample
// counter every benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "foundation/render_block.h"

namespace doziveda::bench {

using Slice = std::array<float, kSliceFrames>;

// Uniform noise in -amplitude..amplitude, the same every run.
inline Slice noiseSlice(float amplitude, unsigned seed = 1) {
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Slice s;
    for (float& x : s) x = dist(rng);
    return s;
}

// Time per processed sample, shown in ns.
inline void reportPerSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSliceFrames,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace doziveda::bench
