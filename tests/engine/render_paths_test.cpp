// The two render paths give the same bytes. Whole songs (the built-in song, the
// stress song, the reference songs when they are present and random songs that
// cover every waveform, shape, curve, filter mode and effect) render to the same
// 16-bit and float output through the reference and the fast path; and the units
// with a fast path (the voices' oscillators and filters, the reverb, the vocoder,
// the delay, the master equaliser, the channels' biquad filters) give the same bits
// and leave the same state when NaN, infinities, -0 and values around the smallest
// normal float run through them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "authoring/song_compiler.h"
#include "authoring/song_writer.h"
#include "codec/gm_file.h"
#include "codec/sndfile_codec.h"
#include "engine/synth.h"
#include "fx/biquad_filter.h"
#include "fx/delay.h"
#include "fx/master_eq.h"
#include "fx/reverb.h"
#include "fx/vocoder.h"
#include "loading/builtin_song.h"
#include "render/block_renderer.h"
#include "song/player.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

struct Output {
    std::vector<int16_t> pcm;
    std::vector<float> floats;
};

// Renders frames from the start of playback through the given path.
Output renderSong(const std::vector<uint8_t>& image, uint32_t frames, RenderPath path, GmSource* gm = nullptr) {
    SndfileCodec codec;
    Player player;
    player.load(image.data(), image.size(), {&codec, gm});
    player.synth()->renderPath = path;
    BlockRenderer renderer;
    renderer.synth = player.synth();
    renderer.events = player.eventList();
    renderer.startPlayback();
    Output out;
    out.pcm.resize(static_cast<size_t>(frames) * 2);
    out.floats.resize(static_cast<size_t>(frames) * 2);
    renderer.render(out.pcm.data(), frames, out.floats.data());
    return out;
}

// The first slice (256 frames) whose bytes differ, or -1.
long firstDifferingSlice(const Output& a, const Output& b) {
    const size_t samples = a.pcm.size();
    for (size_t at = 0; at < samples; at += 512) {
        const size_t n = std::min<size_t>(512, samples - at);
        if (std::memcmp(a.pcm.data() + at, b.pcm.data() + at, n * sizeof(int16_t)) != 0 ||
            std::memcmp(a.floats.data() + at, b.floats.data() + at, n * sizeof(float)) != 0) {
            return static_cast<long>(at / 512);
        }
    }
    return -1;
}

void expectSamePaths(const std::string& name, const std::vector<uint8_t>& image, uint32_t frames,
                     GmSource* gm = nullptr) {
    const Output reference = renderSong(image, frames, RenderPath::kReference, gm);
    const Output fast = renderSong(image, frames, RenderPath::kFast, gm);
    EXPECT_EQ(firstDifferingSlice(reference, fast), -1) << name << ": the paths differ from that slice on";
}

// A General MIDI collection of random 16-bit data, as the reference songs have.
class RandomGm : public GmSource {
public:
    explicit RandomGm(uint32_t seed) {
        std::mt19937 rng(seed);
        bytes_.resize(1 << 16);
        for (uint8_t& b : bytes_) b = static_cast<uint8_t>(rng());
    }
    bool read(std::vector<uint8_t>& bytes, size_t maxBytes) override {
        bytes.assign(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(std::min(maxBytes, bytes_.size())));
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

// A random song of 16 channels, each playing random notes on random patches. The
// waveforms, the tremolo and vibrato shapes, the distortion curves and the filter
// modes are dealt in turn from the seed on, so a few seeds use every one; every
// other setting is drawn, each effect on with probability one half.
std::vector<uint8_t> randomSong(uint32_t seed, uint32_t seconds) {
    static constexpr int32_t kWaveforms[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    static constexpr int32_t kShapes[] = {0, 1, 2, 3, 4, 7, 5};
    std::mt19937 rng(seed);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto coin = [&] { return pick(0, 1) == 1 ? 1 : 0; };

    SongWriter song;
    std::vector<int16_t> wave(3000);
    for (size_t i = 0; i < wave.size(); ++i) {
        wave[i] = static_cast<int16_t>(12000.0 * std::sin(0.05 * static_cast<double>(i)) + pick(-2000, 2000));
    }
    const uint32_t bank = song.addPcm16Sample(wave, 22050);
    Synth& synth = song.synth();
    int deal = static_cast<int>(seed) * 5;
    for (int c = 0; c < Synth::kChannels; ++c, ++deal) {
        Channel& channel = synth.channels[c];
        channel.enabled = 1;
        channel.polyphony = pick(1, 8);
        channel.pan = uniform(0.0f, 1.0f);
        channel.volume = uniform(0.3f, 1.0f);
        channel.level = uniform(0.2f, 0.8f);
        for (int32_t& entry : channel.octavePatch) entry = pick(0, 2);
        for (int p = 0; p < 3; ++p) {
            for (int o = 0; o < 2; ++o) {
                Oscillator& osc = channel.patches[p].oscillators[o];
                const int turn = deal + 3 * p + o;
                osc.flags = (o == 0 || coin() == 1 ? kFlagEnabled : 0) | pick(0, 0x7F);
                osc.waveform = kWaveforms[turn % std::size(kWaveforms)];
                osc.transpose = pick(-12, 12);
                osc.sampleTranspose = pick(-5, 5);
                osc.tremoloShape = kShapes[turn % std::size(kShapes)];
                osc.vibratoShape = kShapes[(turn + 3) % std::size(kShapes)];
                osc.tremoloRate = pick(0, 900);
                osc.vibratoRate = pick(0, 900);
                osc.filterMode = turn % 3;
                osc.gmSampleOffset = 2 * pick(0, 20000);
                osc.gmSampleLength = 2 * pick(100, 10000);
                osc.pulseWidth = uniform(0.0f, 1.0f);
                osc.glide = uniform(0.0f, 1.0f);
                osc.detune = uniform(-1.0f, 1.0f);
                osc.resonance = uniform(0.0f, 1.0f);
                osc.cutoff = uniform(0.0f, 1.0f);
                osc.attack = uniform(0.3f, 1.0f);
                osc.decay = uniform(0.0f, 1.0f);
                osc.sustain = uniform(0.0f, 1.0f);
                osc.release = uniform(0.3f, 1.0f);
                osc.level = uniform(0.1f, 0.6f);
                osc.vibratoDepth = uniform(0.0f, 1.0f);
                for (SamplePlayer* player : {&osc.bankPlayer, &osc.gmPlayer, &osc.fixedPlayer}) {
                    player->rateScale = uniform(0.2f, 3.0f);
                    player->loopMode = pick(0, 2);
                    player->loopStart = pick(0, 1000);
                    player->loopEnd = pick(1000, 3000);
                }
                osc.bankPlayer.bankIndex = static_cast<int32_t>(bank);
            }
        }
        channel.vocoder.enabled = coin();
        channel.vocoder.outputLevel = uniform(0.1f, 1.0f);
        channel.vocoder.envelopeRate = uniform(0.0f, 1.0f);
        channel.chorus.enabled = coin();
        channel.chorus.delayA = uniform(0.0f, 0.5f);
        channel.chorus.delayB = uniform(0.0f, 0.5f);
        channel.chorus.wet = uniform(0.0f, 1.0f);
        channel.distortion.enabled = coin();
        channel.distortion.curve = deal % 4;
        channel.distortion.amount = uniform(0.0f, 1.0f);
        channel.biquadFilter.enabled = coin();
        channel.biquadFilter.mode = (deal / 4) % 4;
        channel.biquadFilter.cutoff = uniform(0.0f, 1.0f);
        channel.biquadFilter.resonance = uniform(0.0f, 1.0f);
        channel.delay.enabled = coin();
        channel.delay.time = uniform(0.0f, 1.0f);
        channel.delay.feedback = uniform(0.0f, 0.9f);
        channel.delay.mix = uniform(0.0f, 1.0f);
        channel.reverb.enabled = coin();
        channel.reverb.mix = uniform(0.0f, 1.0f);
        channel.reverb.roomSize = uniform(0.0f, 1.0f);
        channel.reverb.damping = uniform(0.0f, 1.0f);
        channel.reverb.wetGain = uniform(0.0f, 2.0f);
    }
    for (int b = 0; b < Synth::kBuses; ++b) {
        Bus& bus = synth.buses[b];
        bus.sendMask = pick(0, 0xFFFF);
        bus.modulatorMask = pick(0, 0xFFFF);
        bus.level = uniform(0.0f, 1.0f);
        bus.vocoder.enabled = coin();
        bus.vocoder.outputLevel = uniform(0.1f, 1.0f);
        bus.vocoder.envelopeRate = uniform(0.0f, 1.0f);
        const int enabled = coin();
        for (Reverb* reverb : {&bus.reverbLeft, &bus.reverbRight}) {
            reverb->enabled = enabled;
            reverb->mix = uniform(0.0f, 1.0f);
            reverb->roomSize = uniform(0.0f, 1.0f);
            reverb->damping = uniform(0.0f, 1.0f);
            reverb->wetGain = uniform(0.0f, 2.0f);
        }
        for (Distortion* distortion : {&bus.distortionLeft, &bus.distortionRight}) {
            distortion->enabled = coin();
            distortion->curve = pick(0, 3);
            distortion->amount = uniform(0.0f, 1.0f);
        }
        for (BiquadFilter* filter : {&bus.filterLeft, &bus.filterRight}) {
            filter->enabled = coin();
            filter->mode = pick(0, 3);
            filter->cutoff = uniform(0.0f, 1.0f);
            filter->resonance = uniform(0.0f, 1.0f);
        }
        for (Delay* delay : {&bus.delayLeft, &bus.delayRight}) {
            delay->enabled = coin();
            delay->time = uniform(0.0f, 1.0f);
            delay->feedback = uniform(0.0f, 0.9f);
            delay->mix = uniform(0.0f, 1.0f);
        }
    }
    // 960 ticks a second: chords and runs of notes, and controllers now and then.
    const int64_t end = 960 * static_cast<int64_t>(seconds);
    for (int c = 0; c < Synth::kChannels; ++c) {
        // On a grid of 24 ticks, which keeps the distinct gaps within the format's 256.
        for (int64_t tick = 24 * pick(0, 8); tick < end; tick += 24 * pick(1, 20)) {
            const int notes = pick(1, 4);
            for (int k = 0; k < notes; ++k) song.addNote(c, tick, 24 * pick(1, 37), pick(24, 100), pick(1, 127));
            if (pick(0, 5) == 0) song.addController(c, tick, pick(0, SongWriter::kControllers - 1), pick(0, 127));
        }
    }
    return song.write();
}

fs::path sourceDir() { return DOZIVEDA_SOURCE_DIR; }

TEST(RenderPaths, TheBuiltInSongWhole) {
    expectSamePaths("built-in song", builtinSongImage(), 161 * 44100 + 30000);
}

TEST(RenderPaths, TheStressSong) {
    const fs::path gmPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!fs::exists(gmPath)) GTEST_SKIP() << gmPath << " is missing (Debian package timgm6mb-soundfont)";
    const CompiledSong song = compileSongFile((sourceDir() / "bench/songs/stress.toml").string());
    GmFile gm(gmPath.string());
    expectSamePaths("stress song", song.image, 12 * 44100 + 77, &gm);
}

TEST(RenderPaths, TheReferenceSongs) {
    const fs::path folder = sourceDir() / "../shared/conformance";
    if (!fs::exists(folder / "expected.txt")) GTEST_SKIP() << "no reference songs beside the checkout";
    for (int i = 1; i <= 14; ++i) {
        const std::string name = (i < 10 ? "case-0" : "case-") + std::to_string(i);
        std::ifstream in(folder / (name + ".bin"), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        GmFile gm((folder / (name + ".gm")).string());
        expectSamePaths(name, image, 132300, &gm);
    }
}

TEST(RenderPaths, RandomSongsWithEveryWaveformShapeAndEffect) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {  // each seed deals every waveform, shape and curve
        RandomGm gm(seed);
        expectSamePaths("random song " + std::to_string(seed), randomSong(seed, 4), 4 * 44100 + 129, &gm);
    }
}

// ---------------------------------------------------------------- units

// Values that take the arithmetic off its usual road: NaN (both signs), the
// infinities, both zeros, subnormals and the smallest normals, huge values, and
// ordinary ones.
float specialValue(std::mt19937& rng) {
    static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    0.0f,
                                    -0.0f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -1e-39f,
                                    std::numeric_limits<float>::min(),
                                    -1e-20f,
                                    1e-20f,
                                    3e38f,
                                    -3e38f,
                                    1.0f,
                                    -1.0f,
                                    1.0000001f};
    std::uniform_int_distribution<int> which(0, static_cast<int>(std::size(kValues)) + 7);
    const int k = which(rng);
    if (k < static_cast<int>(std::size(kValues))) return kValues[k];
    return std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
}

// Mostly ordinary values with a special one now and then.
void fillSignal(float* values, size_t n, std::mt19937& rng, int specialsIn) {
    for (size_t i = 0; i < n; ++i) {
        values[i] = std::uniform_int_distribution<int>(0, specialsIn)(rng) == 0
                        ? specialValue(rng)
                        : std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    }
}

// The same bits, word by word, except that any two NaNs count as equal: where two
// NaNs meet in an addition or a multiplication, the one whose sign and payload
// survive is the operand the compiler placed first, and it may order a commutative
// operation either way in either path (IEEE 754 leaves the choice open too). A
// NaN against a number, or any other difference, fails.
bool sameBits(const void* a, const void* b, size_t bytes) {
    if (std::memcmp(a, b, bytes) == 0) return true;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
        if (std::memcmp(x + at, y + at, 4) == 0) continue;
        float u, v;
        std::memcpy(&u, x + at, 4);
        std::memcpy(&v, y + at, 4);
        if (std::isnan(u) && std::isnan(v)) continue;
        std::printf("first difference at byte %zu: %a against %a\n", at, static_cast<double>(u),
                    static_cast<double>(v));
        return false;
    }
    return std::memcmp(x + bytes / 4 * 4, y + bytes / 4 * 4, bytes % 4) == 0;
}

// One call of a mono unit's two paths on in (in place on even rounds, from in on odd
// ones): the outputs and the states after it are the same bits.
template <class Unit>
void expectSamePaths(Unit& reference, Unit& fast, const std::vector<float>& in, int round) {
    const auto frames = static_cast<uint32_t>(in.size());
    std::vector<float> outReference(frames), outFast(frames);
    if (round % 2 == 0) {
        outReference = in;
        outFast = in;
        reference.process(outReference.data(), outReference.data(), frames);
        fast.processFast(outFast.data(), outFast.data(), frames);
    } else {
        reference.process(outReference.data(), in.data(), frames);
        fast.processFast(outFast.data(), in.data(), frames);
    }
    EXPECT_TRUE(sameBits(outReference.data(), outFast.data(), frames * sizeof(float))) << "round " << round;
    EXPECT_TRUE(sameBits(&reference, &fast, sizeof(Unit))) << "round " << round << ": state";
}

TEST(RenderPaths, ReverbLanesMatchWithSpecialValues) {
    std::mt19937 rng(7);
    auto reference = std::make_unique<Reverb>();
    auto fast = std::make_unique<Reverb>();
    for (int round = 0; round < 60; ++round) {
        std::memset(static_cast<void*>(reference.get()), 0, sizeof(Reverb));
        reference->init();
        reference->enabled = 1;
        reference->mix = round % 5 == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(0, 1)(rng);
        reference->roomSize = std::uniform_real_distribution<float>(0, 1)(rng);
        reference->damping = round % 7 == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(0, 1)(rng);
        reference->wetGain = std::uniform_real_distribution<float>(0, 2)(rng);
        for (CombFilter& comb : reference->combs) {
            fillSignal(comb.buffer, std::size(comb.buffer), rng, 40);
            comb.filterStore = specialValue(rng);
            comb.index = std::uniform_int_distribution<int>(-3, 1700)(rng);  // out of range too
        }
        for (AllPassFilter& pass : reference->allPasses) {
            fillSignal(pass.buffer, std::size(pass.buffer), rng, 40);
            pass.index = std::uniform_int_distribution<int>(-3, 600)(rng);
        }
        std::memcpy(static_cast<void*>(fast.get()), reference.get(), sizeof(Reverb));
        // Calls of 1 to 600 frames, in place and not.
        const uint32_t frames = std::uniform_int_distribution<uint32_t>(1, 600)(rng);
        std::vector<float> in(frames);
        fillSignal(in.data(), frames, rng, 10);
        expectSamePaths(*reference, *fast, in, round);
    }
}

TEST(RenderPaths, VocoderLanesMatchWithSpecialValues) {
    std::mt19937 rng(11);
    auto reference = std::make_unique<Vocoder>();
    auto fast = std::make_unique<Vocoder>();
    for (int round = 0; round < 200; ++round) {
        std::memset(static_cast<void*>(reference.get()), 0, sizeof(Vocoder));
        reference->init();
        reference->enabled = 1;
        reference->outputLevel = round % 9 == 0 ? specialValue(rng) : 0.5f;
        reference->envelopeRate = round % 11 == 0 ? specialValue(rng) : 0.3f;
        for (VocoderBand* bands : {reference->carrierBands, reference->analysisBands}) {
            for (int k = 0; k < Vocoder::kBands; ++k) {
                if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) continue;
                bands[k].low1 = specialValue(rng);
                bands[k].low2 = specialValue(rng);
                bands[k].band1 = specialValue(rng);
                bands[k].band2 = specialValue(rng);
            }
        }
        for (VocoderEnvelope& envelope : reference->envelopes) {
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) envelope.envLevel = specialValue(rng);
        }
        std::memcpy(static_cast<void*>(fast.get()), reference.get(), sizeof(Vocoder));
        const uint32_t frames = std::uniform_int_distribution<uint32_t>(1, 256)(rng);
        std::vector<float> carrier(frames), modulator(frames), outReference(frames), outFast(frames);
        fillSignal(carrier.data(), frames, rng, 30);
        fillSignal(modulator.data(), frames, rng, 30);
        reference->process(outReference.data(), carrier.data(), modulator.data(), frames);
        fast->processFast(outFast.data(), carrier.data(), modulator.data(), frames);
        EXPECT_TRUE(sameBits(outReference.data(), outFast.data(), frames * sizeof(float))) << "round " << round;
        EXPECT_TRUE(sameBits(reference.get(), fast.get(), sizeof(Vocoder))) << "round " << round << ": state";
    }
}

TEST(RenderPaths, DelayLanesMatchWithSpecialValues) {
    std::mt19937 rng(17);
    auto reference = std::make_unique<Delay>();
    auto fast = std::make_unique<Delay>();
    for (int round = 0; round < 300; ++round) {
        std::memset(static_cast<void*>(reference.get()), 0, sizeof(Delay));
        reference->init();
        reference->enabled = 1;
        const uint32_t frames = std::uniform_int_distribution<uint32_t>(1, kSliceFrames)(rng);
        // Delays where the call's reads meet its writes (shorter than the call, or
        // within a call of a second) and where they do not, and times out of range.
        const int32_t delays[] = {0, 1, static_cast<int32_t>(frames) - 1, static_cast<int32_t>(frames),
                                  Delay::kLineLength - static_cast<int32_t>(frames),
                                  Delay::kLineLength - static_cast<int32_t>(frames) + 1, Delay::kLineLength,
                                  std::uniform_int_distribution<int32_t>(0, Delay::kLineLength)(rng)};
        const int32_t d = delays[round % std::size(delays)];
        reference->time = round % 23 == 0 ? specialValue(rng) : static_cast<float>(d) / 44100.0f;
        reference->feedback = round % 7 == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(0, 1)(rng);
        reference->mix = round % 11 == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(0, 1)(rng);
        fillSignal(reference->line, std::size(reference->line), rng, 40);
        // Write positions at and near both ends of the line, out of range too.
        const int32_t positions[] = {0, Delay::kLineLength, Delay::kLineLength - 1, -5, Delay::kLineLength + 3,
                                     std::uniform_int_distribution<int32_t>(0, Delay::kLineLength - 1)(rng)};
        reference->writePos = positions[round % std::size(positions)];
        std::memcpy(static_cast<void*>(fast.get()), reference.get(), sizeof(Delay));
        std::vector<float> in(frames);
        fillSignal(in.data(), frames, rng, 10);
        expectSamePaths(*reference, *fast, in, round);
    }
}

TEST(RenderPaths, MasterEqLanesMatchWithSpecialValues) {
    std::mt19937 rng(13);
    for (int round = 0; round < 200; ++round) {
        MasterEq reference[2];
        for (MasterEq& eq : reference) {
            eq.setup(std::uniform_real_distribution<float>(20, 2000)(rng),
                     std::uniform_real_distribution<float>(1000, 20000)(rng));
            for (float* field : {&eq.lowGain, &eq.midGain, &eq.highGain, &eq.history1, &eq.history2, &eq.history3,
                                 &eq.lowStages[0], &eq.lowStages[3], &eq.highStages[1], &eq.highStages[2]}) {
                if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) *field = specialValue(rng);
            }
        }
        MasterEq fast[2] = {reference[0], reference[1]};
        // 1 to 256 frames: whole groups of four and the frames left over.
        const uint32_t frames = std::uniform_int_distribution<uint32_t>(1, kSliceFrames)(rng);
        std::vector<float> leftReference(frames), rightReference(frames);
        fillSignal(leftReference.data(), frames, rng, 30);
        fillSignal(rightReference.data(), frames, rng, 30);
        std::vector<float> leftFast = leftReference, rightFast = rightReference;
        reference[0].process(leftReference.data(), leftReference.data(), frames);
        reference[1].process(rightReference.data(), rightReference.data(), frames);
        MasterEq::processPairFast(fast[0], fast[1], leftFast.data(), rightFast.data(), frames);
        EXPECT_TRUE(sameBits(leftReference.data(), leftFast.data(), frames * sizeof(float))) << "round " << round;
        EXPECT_TRUE(sameBits(rightReference.data(), rightFast.data(), frames * sizeof(float))) << "round " << round;
        EXPECT_TRUE(sameBits(reference, fast, sizeof reference)) << "round " << round << ": state";
    }
}

// Up to sixteen biquad filters (as many as a synthesiser has channels) side by side
// against each one's process(): random modes (one with no response of its own) and
// settings, special values in the states and the signals, 1 to 256 frames.
TEST(RenderPaths, BiquadLanesMatchWithSpecialValues) {
    std::mt19937 rng(19);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 150; ++round) {
        const int count = pick(0, BiquadFilter::kMaxSideBySide);
        const uint32_t frames = static_cast<uint32_t>(pick(1, kSliceFrames));
        std::vector<BiquadFilter> reference(static_cast<size_t>(count));
        std::vector<std::vector<float>> referenceSignals, fastSignals;
        for (BiquadFilter& filter : reference) {
            filter.enabled = pick(0, 5) == 0 ? 0 : 1;
            filter.mode = pick(0, 4);
            filter.cutoff = pick(0, 6) == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(0, 1)(rng);
            filter.resonance = std::uniform_real_distribution<float>(0, 1)(rng);
            for (float* state : {&filter.x1, &filter.x2, &filter.y1, &filter.y2, &filter.X1, &filter.X2, &filter.Y1,
                                 &filter.Y2}) {
                *state = pick(0, 4) == 0 ? specialValue(rng) : std::uniform_real_distribution<float>(-1, 1)(rng);
            }
            referenceSignals.emplace_back(frames);
            fillSignal(referenceSignals.back().data(), frames, rng, 20);
        }
        std::vector<BiquadFilter> fast = reference;
        fastSignals = referenceSignals;
        RenderBlock block{};
        block.frames = frames;
        std::vector<BiquadFilter*> filters;
        std::vector<float*> signals;
        for (int i = 0; i < count; ++i) {
            reference[i].process(referenceSignals[i].data(), referenceSignals[i].data(), block);
            filters.push_back(&fast[i]);
            signals.push_back(fastSignals[i].data());
        }
        BiquadFilter::processSideBySide(filters.data(), signals.data(), count, frames);
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(sameBits(referenceSignals[i].data(), fastSignals[i].data(), frames * sizeof(float)))
                << "round " << round << ", filter " << i;
            const auto state = [](const BiquadFilter& f) {
                return std::vector<float>{f.x1, f.x2, f.y1, f.y2, f.X1, f.X2, f.Y1, f.Y2};
            };
            EXPECT_TRUE(sameBits(state(reference[i]).data(), state(fast[i]).data(), 8 * sizeof(float)))
                << "round " << round << ", filter " << i << ": state";
        }
    }
}

// One channel of a synthesiser with random oscillators whose running state (sub-
// oscillator phases and outputs, filter states, envelopes) holds special values,
// rendered one slice through each path: the same output bits and the same whole
// synthesiser afterwards.
TEST(RenderPaths, VoiceLanesMatchWithSpecialValues) {
    std::mt19937 rng(5);
    SynthPtr reference = makeSynth();
    SynthPtr fast = makeSynth();
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto maybeSpecial = [&](float ordinary) { return pick(0, 5) == 0 ? specialValue(rng) : ordinary; };
    for (int round = 0; round < 120; ++round) {
        std::memset(static_cast<void*>(reference.get()), 0, sizeof(Synth));
        reference->init();
        Channel& channel = reference->channels[round % Synth::kChannels];
        channel.enabled = 1;
        channel.polyphony = pick(1, 8);
        channel.volume = 1.0f;
        channel.level = 0.8f;
        channel.pan = 0.5f;
        // Two patches dealt over the octaves, so that one slice mixes voices whose
        // oscillators differ in waveform, filter mode and modulation.
        for (int32_t& patch : channel.octavePatch) patch = pick(0, 1);
        channel.buildKeymap();
        for (int o = 0; o < 4; ++o) {
            Oscillator& osc = channel.patches[o / 2].oscillators[o % 2];
            osc.flags = kFlagEnabled | pick(0, 0x7F);
            osc.waveform = pick(0, 11);
            osc.tremoloShape = pick(0, 8);
            osc.vibratoShape = pick(0, 8);
            osc.tremoloRate = pick(0, 3000);
            osc.vibratoRate = pick(0, 3000);
            osc.filterMode = pick(0, 2);
            osc.pulseWidth = maybeSpecial(uniform(0, 1));
            osc.glide = uniform(0, 1);
            osc.detune = maybeSpecial(uniform(-1, 1));
            osc.resonance = uniform(0, 1);
            osc.cutoff = uniform(0, 1);
            osc.attack = uniform(0.5f, 1);
            osc.sustain = uniform(0, 1);
            osc.release = uniform(0, 1);
            osc.level = maybeSpecial(uniform(0, 1));
            osc.vibratoDepth = maybeSpecial(uniform(0, 1));
        }
        reference->resetVoices();
        for (int v = 0; v < channel.polyphony; ++v) channel.noteOn(pick(20, 100), uniform(0, 1));
        if (pick(0, 1) == 1) channel.setController(pick(0, 33), pick(0, 127));
        // Special values in the running state of every voice's oscillators.
        for (Voice& voice : channel.voices) {
            for (Oscillator& osc : voice.patch.oscillators) {
                for (Lfo& sub : osc.subOscillators) {
                    sub.phase = maybeSpecial(sub.phase);
                    sub.output = maybeSpecial(sub.output);
                    sub.randomTo = maybeSpecial(sub.randomTo);
                    sub.currentRate = maybeSpecial(sub.currentRate);
                }
                osc.vibratoLfo.phase = maybeSpecial(osc.vibratoLfo.phase);
                osc.vibratoLfo.output = maybeSpecial(osc.vibratoLfo.output);
                osc.tremoloSmooth = maybeSpecial(osc.tremoloSmooth);
                if (pick(0, 2) == 0) {
                    // A square or pulse tremolo resting at -1, whose smoothing has
                    // decayed into the subnormals (or is about to).
                    osc.tremoloLfo.polarity = -1.0f;
                    osc.tremoloLfo.output = -1.0f;
                    osc.tremoloLfo.pulseTarget = -1.0f;
                    osc.tremoloSmooth = std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(1, 3));
                }
                osc.filter.band1 = maybeSpecial(osc.filter.band1);
                osc.filter.low1 = maybeSpecial(osc.filter.low1);
                osc.filter.band2 = maybeSpecial(osc.filter.band2);
                osc.filter.low2 = maybeSpecial(osc.filter.low2);
            }
        }
        std::memcpy(static_cast<void*>(fast.get()), reference.get(), sizeof(Synth));
        reference->renderPath = RenderPath::kReference;
        fast->renderPath = RenderPath::kFast;
        const uint32_t frames = static_cast<uint32_t>(pick(1, 256));
        std::vector<float> refLeft(frames), refRight(frames), fastLeft(frames), fastRight(frames);
        reference->render(refLeft.data(), refRight.data(), frames);
        fast->render(fastLeft.data(), fastRight.data(), frames);
        EXPECT_TRUE(sameBits(refLeft.data(), fastLeft.data(), frames * sizeof(float))) << "round " << round;
        EXPECT_TRUE(sameBits(refRight.data(), fastRight.data(), frames * sizeof(float))) << "round " << round;
        fast->renderPath = RenderPath::kReference;
        EXPECT_TRUE(sameBits(reference.get(), fast.get(), sizeof(Synth))) << "round " << round << ": state";
    }
}

}  // namespace
}  // namespace doziveda
