// Evaluates the engine's transcendental forms (src/core/voice/exact_math.h) over their
// inputs and prints one digest per block of 65,536 inputs, so that two builds or
// two maths libraries are compared by their block lists, and a block that differs
// is then printed input by input. Built natively with the project's exact-float
// flags and with em++ for WebAssembly (tools/transcendental_sweep.py does both and
// compares); docs/transcendentals.md has the results.
//
// A sweep of a one-argument form covers every float bit pattern, 2^32 inputs in
// 65,536 blocks: block b holds the patterns b * 65536 to b * 65536 + 65535. Where
// a call site can only receive fewer, a sweep takes exactly those: "biquad" every
// angle the biquad filter's confined cutoff makes, "constants" the calls made on
// constants (the vocoder's bands, the master equaliser). The distortion's two-argument stages are a sample: the amounts 0.000 to 1.000 in
// steps of 0.001, each with 2^20 inputs spread over the range a signal or an
// arctangent takes, and 2^28 random pairs (from a counter-based generator, so that
// any block is made again on its own).
//
// Usage: transcendental_probe list
//        transcendental_probe digest SWEEP [--first B] [--count N] [--every E]
//        transcendental_probe dump SWEEP [--first B] [--count N] [--every E]
// The options take the blocks B to B + N - 1 (default: all for digest, block B
// alone for dump), every Eth of them. digest prints "OUTPUT BLOCK HASH" per block,
// a digest of its float results, then "OUTPUT all HASH" over the blocks printed.
// dump prints "OUTPUT INPUT [AMOUNT] RESULT DOUBLE" in hex per input and output:
// the float result and the double it was rounded from.
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voice/exact_math.h"

namespace {

using doziveda::atanOfPower;
using doziveda::exponential;
using doziveda::pow2;
using doziveda::power;
using doziveda::sine;
using doziveda::sineCosine;

constexpr uint32_t kBlockInputs = 65536;
constexpr uint32_t kOneArgumentBlocks = 65536;  // 2^32 float patterns
constexpr uint32_t kAmounts = 1001;             // 0.000 to 1.000
constexpr uint32_t kBlocksPerAmount = 16;       // 2^20 inputs per amount
constexpr uint32_t kDecimalBlocks = kAmounts * kBlocksPerAmount;
constexpr uint32_t kRandomBlocks = 4096;  // 2^28 random pairs

uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
float floatOf(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
uint64_t bitsOf(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// FNV-1a over 32-bit words: a single changed word always changes the digest, as
// each step (xor, then a multiplication by an odd number) is a bijection.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint32_t word) { h = (h ^ word) * 0x100000001b3ull; }
};

// splitmix64 of a counter: the random pairs of block b are made from b alone.
uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The float a song text's "0.123" reads as: the nearest float to the decimal.
float decimalAmount(uint32_t thousandths) {
    static const std::array<float, kAmounts> amounts = [] {
        std::array<float, kAmounts> a;
        for (uint32_t k = 0; k < kAmounts; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%03u", k / 1000, k % 1000);
            a[k] = std::strtof(text, nullptr);
        }
        return a;
    }();
    return amounts[thousandths];
}

// One input of a sweep: the float argument and, for the distortion's stages, the
// amount that makes its exponent.
struct Input {
    float x;
    float amount;
};

// Inputs of the distortion's stages. Decimal blocks: amount k / 1000 with x over
// 2^20 bit patterns spaced by `stride` from 0 (the stride is odd, so every mantissa
// residue is met). Random blocks: x any non-negative bit pattern up to `highest`
// (one in 16 any at all: infinities, NaNs, negatives), the amount in three kinds:
// any bit pattern in 0..1 (half the blocks: small amounts are as likely as large),
// a value uniform in 0..1 (a quarter), any finite float (a quarter: amounts a song
// may hold outside 0..1).
Input distortionInput(uint32_t block, uint32_t i, uint32_t stride, uint32_t highest, uint64_t seed) {
    if (block < kDecimalBlocks) {
        const uint32_t k = block / kBlocksPerAmount;
        const uint32_t n = (block % kBlocksPerAmount) * kBlockInputs + i;
        return {floatOf(n * stride), decimalAmount(k)};
    }
    const uint32_t r = block - kDecimalBlocks;
    const uint64_t z = mix(seed + (static_cast<uint64_t>(r) << 16 | i));
    const uint32_t low = static_cast<uint32_t>(z);
    const float x = floatOf((z >> 60) == 0 ? low : static_cast<uint32_t>((z >> 32) % (uint64_t{highest} + 1)));
    const uint64_t w = mix(z);
    float amount;
    if (r < kRandomBlocks / 2) {
        amount = floatOf(static_cast<uint32_t>(w % 0x3f800001u));
    } else if (r < kRandomBlocks * 3 / 4) {
        amount = static_cast<float>(w >> 40) * 5.9604645e-08f;  // 24 random bits / 2^24
    } else {
        uint32_t u = static_cast<uint32_t>(w);
        if ((u & 0x7f800000u) == 0x7f800000u) u &= ~0x00800000u;  // a finite float instead
        amount = floatOf(u);
    }
    return {x, amount};
}

// A form evaluated on one input: its float results (what the engine keeps) and
// the same values in double before rounding.
struct Results {
    int count;
    float value[2];
    double wide[2];
};

struct Sweep {
    const char* name;
    const char* outputs[2];
    uint32_t blocks;
    bool twoArguments;
    Input (*input)(uint32_t block, uint32_t i);
    // wide: also the double results, from the same expression without the rounding
    // (the compiler may share the call)
    Results (*evaluate)(Input in, bool wide);
};

Input everyFloat(uint32_t block, uint32_t i) { return {floatOf(block * kBlockInputs + i), 0.0f}; }

// distortion, first stage: x is the sample, the exponent double(amount)
Input atanPowerInput(uint32_t block, uint32_t i) { return distortionInput(block, i, 1031u, 0x7fffffffu, 1ull << 40); }
// second stage: x is the arctangent's float (0 to pi/2), the exponent double(1 - amount)
Input secondPowerInput(uint32_t block, uint32_t i) { return distortionInput(block, i, 1019u, 0x3fc90fdbu, 2ull << 40); }

Results one(float value, double wide) { return {1, {value, 0.0f}, {wide, 0.0}}; }

// The biquad filter's cutoff is confined to 0.01..0.98 before pow2, so its sine and
// cosine see only the angles those cutoffs make: every float cutoff in the range
// (0x3c23d70a to 0x3f7ae148, 55 million), taken in order; the blocks' tail repeats
// the last.
constexpr uint32_t kLowestCutoff = 0x3c23d70au;   // 0.01f
constexpr uint32_t kHighestCutoff = 0x3f7ae148u;  // 0.98f
constexpr uint32_t kCutoffBlocks = (kHighestCutoff - kLowestCutoff) / kBlockInputs + 1;
Input everyCutoff(uint32_t block, uint32_t i) {
    const uint32_t u = kLowestCutoff + block * kBlockInputs + i;
    return {floatOf(u < kHighestCutoff ? u : kHighestCutoff), 0.0f};
}
// radians per sample, as BiquadFilter::process makes them from the cutoff
float biquadAngle(float cut) { return pow2(cut) - 1.0f + 0.0001f; }

// The calls whose arguments are constants: the vocoder's twelve band frequencies
// and their e^(f / 44100) (Vocoder::init), the master equaliser's two coefficients
// (MasterEq::setup with 400 and 7000 Hz, as Synth sets it up). Input i is case i
// (0 to 25; the rest of the block repeats case 0); x carries the case number. The
// double printed by dump is what the transcendental returned (none for bands 0 to 3,
// which take no power).
constexpr uint32_t kConstantCases = 26;
Input constantCase(uint32_t, uint32_t i) { return {float(i < kConstantCases ? i : 0), 0.0f}; }
float vocoderBandFrequency(int band) {
    const float a = static_cast<float>(band);
    const float f = a < 4.0f ? a * 4.0f * 420.0f + 150.0f : 600.0f * power(1.23f, static_cast<double>(a - 4.0f));
    return f + 1e-20f;
}
Results constantResult(Input in, bool wide) {
    const int c = static_cast<int>(in.x);
    if (c < 12) {
        const float a = static_cast<float>(c);
        return one(vocoderBandFrequency(c), wide && c >= 4 ? std::pow(double(1.23f), double(a - 4.0f)) : 0.0);
    }
    if (c < 24) {
        const float x = vocoderBandFrequency(c - 12) * 2.2675737e-5f;
        return one(exponential(x), wide ? std::exp(double(x)) : 0.0);
    }
    const float x = (c == 24 ? 400.0f : 7000.0f) * 7.1237926e-5f;  // pi / 44100
    return one(2.0f * sine(x), wide ? std::sin(double(x)) : 0.0);
}

const Sweep kSweeps[] = {
    {"pow2", {"pow2"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) { return one(pow2(in.x), wide ? std::pow(2.0, double(in.x)) : 0.0); }},
    {"pan", {"pan"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) {
         return one(power(in.x, double(0.7f)), wide ? std::pow(double(in.x), double(0.7f)) : 0.0);
     }},
    {"vocoder.pow", {"vocoder.pow"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) {
         return one(power(1.23f, double(in.x)), wide ? std::pow(double(1.23f), double(in.x)) : 0.0);
     }},
    {"exp", {"exp"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) { return one(exponential(in.x), wide ? std::exp(double(in.x)) : 0.0); }},
    {"sin", {"sin"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) { return one(sine(in.x), wide ? std::sin(double(in.x)) : 0.0); }},
    // cos alone is what an unoptimised build of the biquad calls
    {"cos", {"cos"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) {
         return one(static_cast<float>(std::cos(double(in.x))), wide ? std::cos(double(in.x)) : 0.0);
     }},
    {"sincos", {"sincos.sin", "sincos.cos"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) {
         Results r{2, {}, {}};
         sineCosine(in.x, r.value[0], r.value[1]);
         if (wide) {
             r.wide[0] = std::sin(double(in.x));
             r.wide[1] = std::cos(double(in.x));
         }
         return r;
     }},
    {"biquad", {"biquad.sin", "biquad.cos"}, kCutoffBlocks, false, everyCutoff,
     [](Input in, bool wide) {
         Results r{2, {}, {}};
         const float w = biquadAngle(in.x);
         sineCosine(w, r.value[0], r.value[1]);
         if (wide) {
             r.wide[0] = std::sin(double(w));
             r.wide[1] = std::cos(double(w));
         }
         return r;
     }},
    {"constants", {"constants"}, 1, false, constantCase, constantResult},
    // the distortion's first stage with amount 1, and the function on its own
    {"atan", {"atan"}, kOneArgumentBlocks, false, everyFloat,
     [](Input in, bool wide) {
         return one(static_cast<float>(std::atan(double(in.x))), wide ? std::atan(double(in.x)) : 0.0);
     }},
    {"distortion.atanpow", {"distortion.atanpow"}, kDecimalBlocks + kRandomBlocks, true, atanPowerInput,
     [](Input in, bool wide) {
         const double inner = double(in.amount);
         return one(atanOfPower(in.x, inner), wide ? std::atan(std::pow(std::fabs(double(in.x)), inner)) : 0.0);
     }},
    {"distortion.pow", {"distortion.pow"}, kDecimalBlocks + kRandomBlocks, true, secondPowerInput,
     [](Input in, bool wide) {
         const double outer = double(1.0f - in.amount);
         return one(power(in.x, outer), wide ? std::pow(double(in.x), outer) : 0.0);
     }},
};

const Sweep* findSweep(const char* name) {
    for (const Sweep& s : kSweeps) {
        if (std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

int usage() {
    std::fprintf(stderr,
                 "usage: transcendental_probe list\n"
                 "       transcendental_probe digest SWEEP [--first B] [--count N] [--every E]\n"
                 "       transcendental_probe dump SWEEP [--first B] [--count N] [--every E]\n");
    return 2;
}

bool readNumber(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xffffffffull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The blocks first, first + every, ... below first + count.
struct BlockRange {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t every = 1;
    bool contains(const Sweep& sweep, uint32_t b) const { return b < sweep.blocks && b - first < count; }
};

int digest(const Sweep& sweep, BlockRange range) {
    Digest all[2];
    for (uint32_t b = range.first; range.contains(sweep, b); b += range.every) {
        Digest block[2];
        int outputs = 0;
        for (uint32_t i = 0; i < kBlockInputs; ++i) {
            const Results r = sweep.evaluate(sweep.input(b, i), false);
            outputs = r.count;
            for (int o = 0; o < r.count; ++o) block[o].add(bitsOf(r.value[o]));
        }
        for (int o = 0; o < outputs; ++o) {
            all[o].add(static_cast<uint32_t>(block[o].h));
            all[o].add(static_cast<uint32_t>(block[o].h >> 32));
            std::printf("%s %u %016" PRIx64 "\n", sweep.outputs[o], b, block[o].h);
        }
    }
    for (int o = 0; o < 2 && sweep.outputs[o] != nullptr; ++o) {
        std::printf("%s all %016" PRIx64 "\n", sweep.outputs[o], all[o].h);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int dump(const Sweep& sweep, BlockRange range) {
    for (uint32_t b = range.first; range.contains(sweep, b); b += range.every) {
        for (uint32_t i = 0; i < kBlockInputs; ++i) {
            const Input in = sweep.input(b, i);
            const Results r = sweep.evaluate(in, true);
            for (int o = 0; o < r.count; ++o) {
                std::printf("%s %08x", sweep.outputs[o], bitsOf(in.x));
                if (sweep.twoArguments) std::printf(" %08x", bitsOf(in.amount));
                std::printf(" %08x %016" PRIx64 "\n", bitsOf(r.value[o]), bitsOf(r.wide[o]));
            }
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        for (const Sweep& s : kSweeps) std::printf("%s %u\n", s.name, s.blocks);
        return 0;
    }
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command != "digest" && command != "dump") return usage();
    const Sweep* sweep = findSweep(argv[2]);
    if (sweep == nullptr) {
        std::fprintf(stderr, "error: unknown sweep '%s' (transcendental_probe list names them)\n", argv[2]);
        return 2;
    }
    BlockRange range;
    range.count = command == "digest" ? sweep->blocks : 1;
    for (int a = 3; a < argc; a += 2) {
        const std::string option = argv[a];
        uint32_t* target = option == "--first" ? &range.first
                           : option == "--count" ? &range.count
                           : option == "--every" ? &range.every
                                                 : nullptr;
        if (target == nullptr || a + 1 >= argc || !readNumber(argv[a + 1], *target)) return usage();
    }
    if (range.every == 0 || range.first >= sweep->blocks) return usage();
    return command == "digest" ? digest(*sweep, range) : dump(*sweep, range);
}
