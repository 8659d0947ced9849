#include "fx/reverb.h"

#include <algorithm>
#include <cstring>

#include "foundation/render_block.h"
#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

void Reverb::init() {
    beginParams();
    addFloatParam(mix);
    addFloatParam(roomSize);
    addFloatParam(damping);
    addFloatParam(wetGain);
    addIntParam(enabled);
    classTag = kTagReverb;
}

void Reverb::configure() {
    const float combFeedback = roomSize * 0.28f + 0.7f;
    const float damp = damping * 0.4f;
    const float undamp = 1.0f - damp;
    for (int c = 0; c < 8; ++c) {
        CombFilter& comb = combs[c];
        comb.feedback = combFeedback;
        comb.damp = damp;
        comb.undamp = undamp;
        comb.length = kCombLengths[c];
        if (comb.index < 0 || comb.index >= comb.length) comb.index = 0;
    }
    for (int a = 0; a < 4; ++a) {
        allPasses[a].feedback = 0.5f;
        allPasses[a].length = kAllPassLengths[a];
        if (allPasses[a].index < 0 || allPasses[a].index >= allPasses[a].length) allPasses[a].index = 0;
    }
}

void Reverb::process(float* out, const float* in, uint32_t frames) {
    if (enabled == 0) return;
    configure();
    const float dry = 1.0f - mix;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float e = x * 0.1f;
        float acc = 0.0f;
        for (CombFilter& comb : combs) {
            const float y = comb.buffer[comb.index];
            comb.filterStore = comb.filterStore * comb.damp + y * comb.undamp + 1e-20f;
            comb.buffer[comb.index] = comb.feedback * comb.filterStore + e;
            if (++comb.index == comb.length) comb.index = 0;
            acc = y + acc;
        }
        float s = clipUnit(acc);
        for (AllPassFilter& pass : allPasses) {
            const float b = pass.buffer[pass.index] + 1e-20f;
            pass.buffer[pass.index] = pass.feedback * b + s;
            if (++pass.index == pass.length) pass.index = 0;
            s = b - s;
        }
        const float w = clipUnit(s * wetGain);
        out[i] = x * dry + w * mix;
    }
}

// The fast path. Within one call of at most a slice, no comb reads what the same
// call writes (the shortest comb is 1116 frames), so every comb's reads are known
// ahead as a window of its line: the sum of the eight combs runs along time, and the
// combs' damping filters, each a recurrence of its own, run side by side as two
// groups of four lanes. An all-pass reads what it wrote `length` frames before, so it
// runs along time in runs of at most its length. Each value is computed by the same
// operations in the same order as in process().
void Reverb::processFast(float* out, const float* in, uint32_t frames) {
    if (enabled == 0) return;
    configure();
    while (frames > 0) {
        const uint32_t n = std::min(frames, kSliceFrames);
        processSliceFast(out, in, n);
        out += n;
        in += n;
        frames -= n;
    }
}

void Reverb::processSliceFast(float* out, const float* in, uint32_t frames) {
    using namespace simd;
    static_assert(kSliceFrames <= 1116 && kSliceFrames % kLanes == 0);
    const uint32_t n = frames;
    const uint32_t quads = n / kLanes;
    // Local copies padded to whole lanes, the padding zero; the lanes past n are
    // never stored.
    alignas(16) float x[kSliceFrames];
    alignas(16) float e[kSliceFrames];
    alignas(16) float acc[kSliceFrames];
    alignas(16) float reads[8][kSliceFrames];
    alignas(16) float writes[8][kSliceFrames];
    const uint32_t padded = (n + kLanes - 1) / kLanes * kLanes;
    const size_t padding = (padded - n) * sizeof(float);
    std::memcpy(x, in, n * sizeof(float));
    std::memset(x + n, 0, padding);
    for (float* read : reads) std::memset(read + n, 0, padding);
    for (uint32_t i = 0; i < padded; i += kLanes) store(e + i, load(x + i) * splat(0.1f));

    // Each comb's window of reads, and their sum in comb order from 0.
    for (int c = 0; c < 8; ++c) {
        const CombFilter& comb = combs[c];
        const uint32_t first = std::min<uint32_t>(n, static_cast<uint32_t>(comb.length - comb.index));
        std::memcpy(reads[c], comb.buffer + comb.index, first * sizeof(float));
        std::memcpy(reads[c] + first, comb.buffer, (n - first) * sizeof(float));
    }
    for (uint32_t i = 0; i < padded; i += kLanes) {
        Floats sum = splat(0.0f);
        for (int c = 0; c < 8; ++c) sum = load(reads[c] + i) + sum;
        store(acc + i, sum);
    }

    // The damping filters: combs 0-3 and 4-7 in two groups of lanes, run in the same
    // loop so that the two recurrences overlap in time. Four frames at a time the
    // reads are turned from one comb per row into one frame per row.
    struct CombLanes {
        Floats filterStore, damp, undamp, feedback;
        const float* reads[4];
        float* writes[4];

        Floats step(Floats y, float excitation) {
            filterStore = filterStore * damp + y * undamp + splat(1e-20f);
            return feedback * filterStore + splat(excitation);
        }
    };
    CombLanes groups[2];
    for (int group = 0; group < 2; ++group) {
        const CombFilter* const g = combs + 4 * group;
        CombLanes& lanes = groups[group];
        lanes.filterStore = Floats{g[0].filterStore, g[1].filterStore, g[2].filterStore, g[3].filterStore};
        lanes.damp = Floats{g[0].damp, g[1].damp, g[2].damp, g[3].damp};
        lanes.undamp = Floats{g[0].undamp, g[1].undamp, g[2].undamp, g[3].undamp};
        lanes.feedback = Floats{g[0].feedback, g[1].feedback, g[2].feedback, g[3].feedback};
        for (int k = 0; k < 4; ++k) {
            lanes.reads[k] = reads[4 * group + k];
            lanes.writes[k] = writes[4 * group + k];
        }
    }
    for (uint32_t q = 0; q < quads; ++q) {
        const uint32_t i = q * kLanes;
        for (CombLanes& lanes : groups) {
            Floats y0 = load(lanes.reads[0] + i), y1 = load(lanes.reads[1] + i);
            Floats y2 = load(lanes.reads[2] + i), y3 = load(lanes.reads[3] + i);
            transpose(y0, y1, y2, y3);
            Floats v0 = lanes.step(y0, e[i]);
            Floats v1 = lanes.step(y1, e[i + 1]);
            Floats v2 = lanes.step(y2, e[i + 2]);
            Floats v3 = lanes.step(y3, e[i + 3]);
            transpose(v0, v1, v2, v3);
            store(lanes.writes[0] + i, v0);
            store(lanes.writes[1] + i, v1);
            store(lanes.writes[2] + i, v2);
            store(lanes.writes[3] + i, v3);
        }
    }
    for (uint32_t i = quads * kLanes; i < n; ++i) {
        for (CombLanes& lanes : groups) {
            const Floats v =
                lanes.step(Floats{lanes.reads[0][i], lanes.reads[1][i], lanes.reads[2][i], lanes.reads[3][i]}, e[i]);
            for (int k = 0; k < 4; ++k) lanes.writes[k][i] = v[k];
        }
    }
    for (int group = 0; group < 2; ++group) {
        for (int k = 0; k < 4; ++k) combs[4 * group + k].filterStore = groups[group].filterStore[k];
    }
    for (int c = 0; c < 8; ++c) {
        CombFilter& comb = combs[c];
        const uint32_t first = std::min<uint32_t>(n, static_cast<uint32_t>(comb.length - comb.index));
        std::memcpy(comb.buffer + comb.index, writes[c], first * sizeof(float));
        std::memcpy(comb.buffer, writes[c] + first, (n - first) * sizeof(float));
        comb.index = static_cast<int32_t>((static_cast<uint32_t>(comb.index) + n) % static_cast<uint32_t>(comb.length));
    }

    // The all-passes in series, each over the whole call, in runs that stay inside
    // its line and never reach a slot the run itself writes.
    float* const s = acc;
    for (uint32_t i = 0; i < padded; i += kLanes) store(s + i, clipUnit(load(s + i)));
    for (AllPassFilter& pass : allPasses) {
        const Floats feedback = splat(pass.feedback);
        uint32_t done = 0;
        while (done < n) {
            const uint32_t run = std::min(n - done, static_cast<uint32_t>(pass.length - pass.index));
            float* const line = pass.buffer + pass.index;
            float* const signal = s + done;
            uint32_t i = 0;
            for (; i + kLanes <= run; i += kLanes) {
                const Floats b = load(line + i) + splat(1e-20f);
                const Floats x4 = load(signal + i);
                store(line + i, feedback * b + x4);
                store(signal + i, b - x4);
            }
            for (; i < run; ++i) {
                const float b = line[i] + 1e-20f;
                line[i] = pass.feedback * b + signal[i];
                signal[i] = b - signal[i];
            }
            done += run;
            pass.index += static_cast<int32_t>(run);
            if (pass.index == pass.length) pass.index = 0;
        }
    }

    const Floats dry = splat(1.0f - mix);
    const Floats wet = splat(mix);
    const Floats gain = splat(wetGain);
    for (uint32_t i = 0; i < padded; i += kLanes) {
        const Floats w = clipUnit(load(s + i) * gain);
        store(acc + i, load(x + i) * dry + w * wet);
    }
    std::memcpy(out, acc, n * sizeof(float));
}

}  // namespace doziveda
