/*
 * Computes biquad coefficients from the clamped cutoff and resonance on every call, then runs two
 * sections with those same coefficients in cascade, the first section's output feeding the second.
 * process() handles one filter. processSideBySide() packs the filters that respond four to a lane
 * group, copies in their coefficients and eight history values, runs the groups two at a time, and
 * copies the histories back. Both paths perform the same float operations in the same order, so
 * their results match bit for bit.
 */
#include "fx/biquad_filter.h"

#include "foundation/simd.h"
#include "voice/exact_math.h"

namespace doziveda {

void BiquadFilter::init() {
    beginParams();
    addFloatParam(resonance);
    addFloatParam(cutoff);
    addIntParam(enabled);
    addIntParam(mode);
    classTag = kTagBiquadFilter;
}

bool BiquadFilter::coefficients(Coefficients& c) const {
    if (enabled == 0) return false;
    const float cut = clampFloat(cutoff, 0.01f, 0.98f);
    const float res = clampFloat(resonance, 0.01f, 0.99f);
    const float w = pow2(cut) - 1.0f + 0.0001f;  // radians per sample
    const float q = (pow2(res) - 1.0f) * 10.0f + 0.001f;
    float s, k;
    sineCosine(w, s, k);
    const float alpha = s / (q * 2.0f);
    // Every term is scaled by n = 1/(1 + alpha), so the recurrence needs no division. For s = 0.5
    // and q = 1, alpha is 0.25, n is 0.8 and a2 = 0.75 × 0.8 = 0.6.
    const float n = 1.0f / (alpha + 1.0f);
    c.a1 = -2.0f * k * n;
    c.a2 = (1.0f - alpha) * n;
    switch (mode) {
        case kBiquadLowPass:
            c.b1 = (1.0f - k) * n;
            c.b0 = c.b1 * 0.5f;
            c.b2 = c.b1 * 0.5f;
            return true;
        case kBiquadHighPass:
            c.b1 = -(k + 1.0f) * n;
            c.b0 = c.b1 * -0.5f;
            c.b2 = c.b1 * -0.5f;
            return true;
        case kBiquadBandPass:
            c.b0 = n * alpha;
            c.b1 = 0.0f;
            c.b2 = -(n * alpha);
            return true;
        case kBiquadNotch:
            c.b0 = n;
            c.b1 = c.a1;
            c.b2 = n;
            return true;
        // A mode outside 0..3 reports false, so callers leave both the signal and the history as
        // they are.
        default: return false;
    }
}

void BiquadFilter::process(float* out, const float* in, const RenderBlock& block) {
    Coefficients c;
    // Returning before touching the state means a disabled filter resumes from the history it had
    // when it was switched off.
    if (!coefficients(c)) return;
    const float b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    float tx1 = X1, tx2 = X2, ty1 = Y1, ty2 = Y2;
    for (uint32_t i = 0; i < block.frames; ++i) {
        const float x = in[i];
        // Every value entering the recurrence or the history gets 1e-20 added. BiquadLanes::step
        // repeats each addition in the same order, so dropping or moving one here breaks the
        // match.
        const float u = x + 1e-20f;
        const float y = b2 * sx2 + b1 * sx1 + b0 * u - a1 * sy1 - a2 * sy2 + 1e-20f;
        // y2 must take the old y1 before y1 is overwritten, and x2 likewise before x1.
        sy2 = sy1 + 1e-20f;
        sy1 = y + 1e-20f;
        sx2 = sx1 + 1e-20f;
        sx1 = u + 1e-20f;
        const float z = b2 * tx2 + b1 * tx1 + b0 * y - a1 * ty1 - a2 * ty2 + 1e-20f;
        ty2 = ty1 + 1e-20f;
        ty1 = z + 1e-20f;
        tx2 = tx1 + 1e-20f;
        tx1 = y + 1e-20f;
        // in[i] is read before out[i] is written, so in and out may be the same buffer.
        out[i] = z;
    }
    x1 = sx1, x2 = sx2, y1 = sy1, y2 = sy2;
    X1 = tx1, X2 = tx2, Y1 = ty1, Y2 = ty2;
}

// ---------------------------------------------------------------- fast path

namespace {

using simd::Floats;
using simd::splat;

// Four filters side by side: lane k does what process() does for filter k, operation
// for operation. Idle lanes have zero coefficients and filter silence into a sink.
struct BiquadLanes {
    Floats b0, b1, b2, a1, a2;
    Floats sx1, sx2, sy1, sy2, tx1, tx2, ty1, ty2;
    BiquadFilter* filters[4];
    float* signals[4];
    int count;

    // The sum keeps process()'s term order, which keeps the rounding identical in every lane.
    Floats step(Floats x) {
        const Floats guard = splat(1e-20f);
        const Floats u = x + guard;
        const Floats y = b2 * sx2 + b1 * sx1 + b0 * u - a1 * sy1 - a2 * sy2 + guard;
        sy2 = sy1 + guard;
        sy1 = y + guard;
        sx2 = sx1 + guard;
        sx1 = u + guard;
        const Floats z = b2 * tx2 + b1 * tx1 + b0 * y - a1 * ty1 - a2 * ty2 + guard;
        ty2 = ty1 + guard;
        ty1 = z + guard;
        tx2 = tx1 + guard;
        tx1 = y + guard;
        return z;
    }
};

// Groups groups of four filters in one loop, so that their recurrences overlap in
// time; four frames at a time the signals are turned from one filter per row into
// one frame per row and back.
template <int Groups>
void runGroups(BiquadLanes* groups, uint32_t frames) {
    uint32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        for (int g = 0; g < Groups; ++g) {
            BiquadLanes& lanes = groups[g];
            Floats x0 = simd::load(lanes.signals[0] + n), x1 = simd::load(lanes.signals[1] + n);
            Floats x2 = simd::load(lanes.signals[2] + n), x3 = simd::load(lanes.signals[3] + n);
            // After the transpose, x0 holds frame n of all four lanes, x1 holds frame n + 1, and
            // so on. The four steps must run in this order because each one advances the history.
            simd::transpose(x0, x1, x2, x3);
            x0 = lanes.step(x0);
            x1 = lanes.step(x1);
            x2 = lanes.step(x2);
            x3 = lanes.step(x3);
            simd::transpose(x0, x1, x2, x3);
            simd::store(lanes.signals[0] + n, x0);
            simd::store(lanes.signals[1] + n, x1);
            simd::store(lanes.signals[2] + n, x2);
            simd::store(lanes.signals[3] + n, x3);
        }
    }
    for (; n < frames; ++n) {
        for (int g = 0; g < Groups; ++g) {
            BiquadLanes& lanes = groups[g];
            const Floats z =
                lanes.step(Floats{lanes.signals[0][n], lanes.signals[1][n], lanes.signals[2][n], lanes.signals[3][n]});
            for (int k = 0; k < 4; ++k) lanes.signals[k][n] = z[k];
        }
    }
}

}  // namespace

void BiquadFilter::processSideBySide(BiquadFilter* const* filters, float* const* signals, int count,
                                     uint32_t frames) {
    // The filters that respond, four to a group.
    constexpr int kMaxGroups = kMaxSideBySide / 4;
    // count must not exceed kMaxSideBySide, because groups and sink hold only kMaxSideBySide / 4
    // groups. frames must not exceed kSliceFrames, the length of a sink row.
    BiquadLanes groups[kMaxGroups];
    alignas(16) float sink[kMaxGroups][kSliceFrames] = {};
    int groupCount = 0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        Coefficients c;
        if (!filters[i]->coefficients(c)) continue;
        // A zero-initialised group opens when none exists yet or the last one is full. For
        // example, six filters with the third switched off put filters 0, 1, 3 and 4 in group 0,
        // and filter 5 alone in group 1 with count 1.
        if (used == 0) groups[groupCount++] = BiquadLanes{};
        BiquadLanes& lanes = groups[groupCount - 1];
        const BiquadFilter& f = *filters[i];
        lanes.b0[used] = c.b0;
        lanes.b1[used] = c.b1;
        lanes.b2[used] = c.b2;
        lanes.a1[used] = c.a1;
        lanes.a2[used] = c.a2;
        lanes.sx1[used] = f.x1;
        lanes.sx2[used] = f.x2;
        lanes.sy1[used] = f.y1;
        lanes.sy2[used] = f.y2;
        lanes.tx1[used] = f.X1;
        lanes.tx2[used] = f.X2;
        lanes.ty1[used] = f.Y1;
        lanes.ty2[used] = f.Y2;
        lanes.filters[used] = filters[i];
        lanes.signals[used] = signals[i];
        lanes.count = ++used;
        if (used == 4) used = 0;
    }
    for (int g = 0; g < groupCount; ++g) {
        for (int k = groups[g].count; k < 4; ++k) groups[g].signals[k] = sink[g];
    }
    // With three groups, runGroups<2> takes groups 0 and 1, then runGroups<1> takes group 2.
    for (int g = 0; g < groupCount; g += 2) {
        if (g + 1 < groupCount) {
            runGroups<2>(groups + g, frames);
        } else {
            runGroups<1>(groups + g, frames);
        }
    }
    for (int g = 0; g < groupCount; ++g) {
        const BiquadLanes& lanes = groups[g];
        // Only filled lanes are written back; the state of the idle lanes is dropped.
        for (int k = 0; k < lanes.count; ++k) {
            BiquadFilter& f = *lanes.filters[k];
            f.x1 = lanes.sx1[k];
            f.x2 = lanes.sx2[k];
            f.y1 = lanes.sy1[k];
            f.y2 = lanes.sy2[k];
            f.X1 = lanes.tx1[k];
            f.X2 = lanes.tx2[k];
            f.Y1 = lanes.ty1[k];
            f.Y2 = lanes.ty2[k];
        }
    }
}

}  // namespace doziveda
