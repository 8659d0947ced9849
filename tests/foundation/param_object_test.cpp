// ParamObject: tags, list lengths and positions of every class (the positions are
// the song format), the twin value copy and the loader's visit order.
#include "foundation/param_object.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/patch.h"
#include "fx/biquad_filter.h"
#include "fx/chorus.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/reverb.h"
#include "fx/vocoder.h"
#include "voice/oscillator.h"
#include "voice/sample_player.h"

namespace doziveda {
namespace {

// Value-initialised (zero-filled) storage, then construction.
template <class T>
std::shared_ptr<T> build() {
    // Each test reads tags, counts and lists only after init(), so every object it inspects is
    // built through this helper.
    auto object = std::make_shared<T>();
    object->init();
    return object;
}

// The three address lists are compared by pointer equality, so a check fails if the wrong field
// sits at a position, even when both fields hold equal values.
struct Lists {
    std::vector<const void*> ints, floats, children;
};

// What every class registers, in order, as addresses of its own fields.
struct Layout {
    std::string name;
    std::shared_ptr<ParamObject> object;
    // Channel and Bus expect 0. The other nine classes expect consecutive tags from 0x8002D
    // (Chorus) to 0x80035 (Distortion).
    uint32_t tag;
    Lists want;
};

// The objects stay on the heap behind shared_ptr. So the field addresses recorded in each Layout
// stay valid when the vector grows or a Layout is copied out.
std::vector<Layout> allLayouts() {
    std::vector<Layout> layouts;
    {
        auto c = build<Channel>();
        Lists l{{&c->enabled, &c->polyphony}, {&c->pan, &c->volume, &c->level}, {}};
        // The octavePatch entries follow enabled and polyphony. That makes the 14 ints of the
        // Channel count: 2 + 12.
        for (int32_t& entry : c->octavePatch) l.ints.push_back(&entry);
        // All patches come before the six effects, so the 14 children are 8 patches and then the
        // effects in this order.
        for (Patch& p : c->patches) l.children.push_back(&p);
        l.children.insert(l.children.end(),
                          {&c->vocoder, &c->biquadFilter, &c->delay, &c->chorus, &c->distortion, &c->reverb});
        layouts.push_back({"Channel", c, 0, l});
    }
    {
        auto b = build<Bus>();
        // Only the left-side effects and the vocoder are expected as children. The right-side
        // twins are absent here, and VisitOfChannelAndBus checks that the visit never reaches
        // them.
        layouts.push_back({"Bus", b, 0,
                           {{&b->sendMask, &b->modulatorMask},
                            {&b->level},
                            {&b->filterLeft, &b->reverbLeft, &b->delayLeft, &b->distortionLeft, &b->vocoder}}});
    }
    {
        auto c = build<Chorus>();
        layouts.push_back({"Chorus", c, 0x8002D, {{&c->enabled}, {&c->delayA, &c->delayB, &c->wet}, {}}});
    }
    {
        auto d = build<Delay>();
        layouts.push_back({"Delay", d, 0x8002E, {{&d->enabled}, {&d->time, &d->feedback, &d->mix}, {}}});
    }
    {
        auto f = build<BiquadFilter>();
        layouts.push_back({"BiquadFilter", f, 0x8002F, {{&f->enabled, &f->mode}, {&f->resonance, &f->cutoff}, {}}});
    }
    {
        auto p = build<Patch>();
        // A Patch registers no floats. Its children are its two oscillators, in index order.
        layouts.push_back(
            {"Patch", p, 0x80030, {{&p->extraParam0, &p->extraParam1}, {}, {&p->oscillators[0], &p->oscillators[1]}}});
    }
    {
        auto o = build<Oscillator>();
        layouts.push_back({"Oscillator", o, 0x80031,
                           {{&o->flags, &o->waveform, &o->transpose, &o->sampleTranspose, &o->tremoloShape,
                             &o->tremoloRate, &o->vibratoShape, &o->vibratoRate, &o->filterMode, &o->spare9,
                             &o->spare10, &o->gmSampleOffset, &o->gmSampleLength},
                            {&o->pulseWidth, &o->glide, &o->detune, &o->resonance, &o->cutoff, &o->attack, &o->decay,
                             &o->sustain, &o->release, &o->level, &o->vibratoDepth},
                            {&o->bankPlayer, &o->gmPlayer, &o->fixedPlayer}}});
    }
    {
        auto r = build<Reverb>();
        layouts.push_back(
            {"Reverb", r, 0x80032, {{&r->enabled}, {&r->mix, &r->roomSize, &r->damping, &r->wetGain}, {}}});
    }
    {
        auto s = build<SamplePlayer>();
        layouts.push_back({"SamplePlayer", s, 0x80033,
                           {{&s->loopStart, &s->loopEnd, &s->loopMode, &s->bankIndex}, {&s->rateScale}, {}}});
    }
    {
        auto v = build<Vocoder>();
        layouts.push_back({"Vocoder", v, 0x80034, {{&v->enabled}, {&v->outputLevel, &v->envelopeRate}, {}}});
    }
    {
        auto d = build<Distortion>();
        layouts.push_back({"Distortion", d, 0x80035, {{&d->enabled, &d->curve}, {&d->amount}, {}}});
    }
    return layouts;
}

// This reads the lists back through the indexed accessors, up to each count. It relies on the
// counts staying within kListCapacity, which the caller asserts first.
Lists registered(ParamObject& object) {
    Lists l;
    for (uint32_t i = 0; i < object.intCount; ++i) l.ints.push_back(&object.intParam(i));
    for (uint32_t i = 0; i < object.floatCount; ++i) l.floats.push_back(&object.floatParam(i));
    for (uint32_t i = 0; i < object.childCount; ++i) l.children.push_back(&object.child(i));
    return l;
}

// Tags, list lengths (Channel 3/14/14 and Oscillator 11/13/3 the longest, well
// inside 32) and the field at every position.
TEST(ParamObject, EveryClassRegistersItsLists) {
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.name);
        ParamObject& object = *layout.object;
        // EXPECT rather than ASSERT, so a wrong tag still lets the list comparisons below report.
        EXPECT_EQ(object.classTag, layout.tag);
        // These ASSERTs stop the test before registered() would index past a fixed-capacity list.
        ASSERT_LE(object.intCount, ParamObject::kListCapacity);
        ASSERT_LE(object.floatCount, ParamObject::kListCapacity);
        ASSERT_LE(object.childCount, ParamObject::kListCapacity);
        const Lists got = registered(object);
        EXPECT_EQ(got.ints, layout.want.ints);
        EXPECT_EQ(got.floats, layout.want.floats);
        EXPECT_EQ(got.children, layout.want.children);
    }
}

// Channel and Bus both report tag 0, so their first parameters share identities:
// enabled/sendMask, polyphony/modulatorMask, pan/level.
TEST(ParamObject, ChannelAndBusShareTagZero) {
    auto channel = build<Channel>();
    auto bus = build<Bus>();
    EXPECT_EQ(channel->classTag, 0u);
    EXPECT_EQ(bus->classTag, 0u);
    // Each check compares addresses, not values: position 0 of Channel and of Bus is a different
    // field in each class.
    EXPECT_EQ(&channel->intParam(0), &channel->enabled);
    EXPECT_EQ(&bus->intParam(0), &bus->sendMask);
    EXPECT_EQ(&channel->intParam(1), &channel->polyphony);
    EXPECT_EQ(&bus->intParam(1), &bus->modulatorMask);
    EXPECT_EQ(&channel->floatParam(0), &channel->pan);
    EXPECT_EQ(&bus->floatParam(0), &bus->level);
}

// The twin copy: every registered int and float (as its raw 32-bit word), nothing
// that is not registered.
TEST(ParamObject, CopyTakesRegisteredValuesOnly) {
    auto source = build<BiquadFilter>();
    auto target = build<BiquadFilter>();
    source->enabled = 1;
    source->mode = 3;
    // Negative zero equals 0.0f numerically. Only the raw word 0x80000000 shows whether the sign
    // survived the copy.
    source->cutoff = -0.0f;
    // A NaN never compares equal to itself, so this value can only be checked as its bit pattern.
    source->resonance = std::bit_cast<float>(0x7FA00001u);  // a NaN with a payload
    // The source's filter memories are set so that any copy of them would show up. The target's
    // memories get the distinct values 0.1 to 0.8, which must survive unchanged.
    source->x1 = source->y2 = source->Y1 = 0.5f;
    const float memories[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    float* fields[8] = {&target->x1, &target->x2, &target->y1, &target->y2,
                        &target->X1, &target->X2, &target->Y1, &target->Y2};
    for (int i = 0; i < 8; ++i) *fields[i] = memories[i];
    // The first argument is the source and the second the target.
    copyParamValues(*source, *target);
    EXPECT_EQ(target->enabled, 1);
    EXPECT_EQ(target->mode, 3);
    EXPECT_EQ(std::bit_cast<uint32_t>(target->cutoff), 0x80000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(target->resonance), 0x7FA00001u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*fields[i], memories[i]) << "memory " << i;
}

TEST(ParamObject, CopyDoesNotDescendIntoChildren) {
    auto source = build<Oscillator>();
    auto target = build<Oscillator>();
    source->waveform = 6;
    source->gmSampleLength = 4096;
    source->vibratoDepth = 0.75f;
    source->bankPlayer.loopEnd = 99;
    source->fixedPlayer.rateScale = 2.0f;
    source->envelope.value = 0.5f;
    // The target's own value is captured before the copy, so the check does not depend on what
    // init() leaves there.
    const float targetRateScale = target->fixedPlayer.rateScale;
    copyParamValues(*source, *target);
    EXPECT_EQ(target->waveform, 6);
    EXPECT_EQ(target->gmSampleLength, 4096);
    EXPECT_EQ(target->vibratoDepth, 0.75f);
    // Zero comes from the value-initialised storage. The source's 99 must not reach the child
    // SamplePlayer.
    EXPECT_EQ(target->bankPlayer.loopEnd, 0);
    EXPECT_EQ(target->fixedPlayer.rateScale, targetRateScale);
    EXPECT_EQ(target->envelope.value, 0.0f);
}

TEST(ParamObject, EmptyListsCopyAndVisitNothing) {
    // A bare ParamObject with only beginParams() called is the source. Its lists are empty, so the
    // Distortion target must keep both values it was given.
    ParamObject empty{};
    empty.beginParams();
    auto target = build<Distortion>();
    target->amount = 0.25f;
    target->curve = 2;
    copyParamValues(empty, *target);
    EXPECT_EQ(target->amount, 0.25f);
    EXPECT_EQ(target->curve, 2);
    int calls = 0;
    visitParams(
        empty, [&](int32_t&, uint32_t, uint32_t) { ++calls; }, [&](float&, uint32_t, uint32_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// One loader callback. It records the kind, the class tag passed, the position within that
// object's own list and the field's address. The defaulted == compares all four.
struct Visit {
    char kind;  // 'i' or 'f'
    uint32_t tag, position;
    const void* field;
    bool operator==(const Visit&) const = default;
};

// Records the callbacks in the order visitParams makes them.
std::vector<Visit> visit(ParamObject& object) {
    std::vector<Visit> visits;
    visitParams(
        object, [&](int32_t& v, uint32_t tag, uint32_t i) { visits.push_back({'i', tag, i, &v}); },
        [&](float& v, uint32_t tag, uint32_t i) { visits.push_back({'f', tag, i, &v}); });
    return visits;
}

// The order written out by hand from the lists: an object's ints, its floats, then
// each child depth first.
void expectedVisit(ParamObject& object, std::vector<Visit>& out) {
    // Positions restart at 0 in every object, and the tag is that object's own, not the root's.
    for (uint32_t i = 0; i < object.intCount; ++i) out.push_back({'i', object.classTag, i, &object.intParam(i)});
    for (uint32_t i = 0; i < object.floatCount; ++i) out.push_back({'f', object.classTag, i, &object.floatParam(i)});
    for (uint32_t i = 0; i < object.childCount; ++i) expectedVisit(object.child(i), out);
}

TEST(ParamObject, VisitOrderOfAPatch) {
    auto patch = build<Patch>();
    const std::vector<Visit> got = visit(*patch);
    // The count is 2 Patch ints plus, per oscillator, 13 ints, 11 floats and three players of 4
    // ints and 1 float each. That gives 2 + 2 × 39 = 80.
    ASSERT_EQ(got.size(), 2u + 2u * (13u + 11u + 3u * 5u));
    // Patch ints, then oscillator 0: its 13 ints, 11 floats, then its players.
    EXPECT_EQ(got[0], (Visit{'i', 0x80030, 0, &patch->extraParam0}));
    EXPECT_EQ(got[1], (Visit{'i', 0x80030, 1, &patch->extraParam1}));
    const Oscillator& first = patch->oscillators[0];
    // Oscillator 0 occupies indices 2 to 40. Its ints are 2–14, its floats 15–25, and its players
    // take 26–30, 31–35 and 36–40.
    EXPECT_EQ(got[2], (Visit{'i', 0x80031, 0, &first.flags}));
    EXPECT_EQ(got[14], (Visit{'i', 0x80031, 12, &first.gmSampleLength}));
    EXPECT_EQ(got[15], (Visit{'f', 0x80031, 0, &first.pulseWidth}));
    EXPECT_EQ(got[25], (Visit{'f', 0x80031, 10, &first.vibratoDepth}));
    EXPECT_EQ(got[26], (Visit{'i', 0x80033, 0, &first.bankPlayer.loopStart}));
    EXPECT_EQ(got[30], (Visit{'f', 0x80033, 0, &first.bankPlayer.rateScale}));
    // The second player's position starts again at 0, not at 4.
    EXPECT_EQ(got[31], (Visit{'i', 0x80033, 0, &first.gmPlayer.loopStart}));
    // Oscillator 1 starts at 2 + 39 = 41.
    EXPECT_EQ(got[41], (Visit{'i', 0x80031, 0, &patch->oscillators[1].flags}));
    std::vector<Visit> want;
    expectedVisit(*patch, want);
    EXPECT_EQ(got, want);
}

// A Channel's visit covers its 8 patches and six effects; a Bus's never reaches
// its right-side twins.
TEST(ParamObject, VisitOfChannelAndBus) {
    auto channel = build<Channel>();
    const std::vector<Visit> channelVisits = visit(*channel);
    // The Channel has 14 ints and 3 floats, then 8 patches of 80. The effects follow in child
    // order: vocoder 3, filter 4, delay 4, chorus 4, distortion 3, reverb 5. That makes 680 in
    // all.
    EXPECT_EQ(channelVisits.size(), 17u + 8u * 80u + 3u + 4u + 4u + 4u + 3u + 5u);
    EXPECT_EQ(channelVisits.front(), (Visit{'i', 0, 0, &channel->enabled}));

    auto bus = build<Bus>();
    const std::vector<Visit> busVisits = visit(*bus);
    // The Bus has 2 ints and 1 float, then filter 4, reverb 5, delay 4, distortion 3 and vocoder
    // 3, for 22 in all.
    ASSERT_EQ(busVisits.size(), 3u + 4u + 5u + 4u + 3u + 3u);
    EXPECT_EQ(busVisits[0], (Visit{'i', 0, 0, &bus->sendMask}));
    EXPECT_EQ(busVisits[2], (Visit{'f', 0, 0, &bus->level}));
    // Index 3 is the first visit past the Bus's own three parameters, which is the first field of
    // its first child.
    EXPECT_EQ(busVisits[3], (Visit{'i', 0x8002F, 0, &bus->filterLeft.enabled}));
    // True when an address falls within the byte range that the object occupies.
    const auto inside = [](const void* p, const auto& object) {
        const char* begin = reinterpret_cast<const char*>(&object);
        return p >= begin && p < begin + sizeof object;
    };
    // Every visited address is checked against all four right-side twins. A single visit landing
    // inside one of them fails the test.
    for (const Visit& v : busVisits) {
        EXPECT_FALSE(inside(v.field, bus->filterRight) || inside(v.field, bus->reverbRight) ||
                     inside(v.field, bus->delayRight) || inside(v.field, bus->distortionRight));
    }
}

}  // namespace
}  // namespace doziveda
