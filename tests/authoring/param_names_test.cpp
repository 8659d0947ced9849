// Parameter names and paths against the engine's own registration.
#include "authoring/param_names.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "foundation/param_object.h"

namespace doziveda {
namespace {

// Fixture that gives each test its own engine from makeSynth; the tests compare field addresses,
// and those only match when the lookup and the expected address point into this one Synth.
class ParamNamesTest : public ::testing::Test {
protected:
    SynthPtr synth_ = makeSynth();
};

// forEachParam must be the loader's walk: the same fields in the same order, each
// under a distinct path that resolves back to it.
TEST_F(ParamNamesTest, EveryRegisteredParameterHasOnePathInLoaderOrder) {
    // Records where each field lives, in the order visitParams reaches it; the callbacks ignore
    // their two uint32_t arguments, so only which fields are visited and in what order is checked.
    std::vector<void*> loaderOrder;
    auto onInt = [&](int32_t& field, uint32_t, uint32_t) { loaderOrder.push_back(&field); };
    auto onFloat = [&](float& field, uint32_t, uint32_t) { loaderOrder.push_back(&field); };
    // Channels are walked before buses, so the expected order is every channel's fields, then
    // every bus's fields; forEachParam must follow the same order for the final comparison to
    // pass.
    for (Channel& channel : synth_->channels) visitParams(channel, onInt, onFloat);
    for (Bus& bus : synth_->buses) visitParams(bus, onInt, onFloat);

    // Collects the walk's fields in visit order, plus the set of every path seen so far.
    std::vector<void*> named;
    std::set<std::string> paths;
    // For each reported field, three checks: its path is new, parsing the path back gives the same
    // field, and its name maps back to the same position.
    forEachParam(*synth_, [&](const ParamField& f) {
        // A ParamField points at either an int field or a float field; the non-null pointer is its
        // identity, with the int pointer tried first.
        void* field = f.intValue != nullptr ? static_cast<void*>(f.intValue) : static_cast<void*>(f.floatValue);
        named.push_back(field);
        // set::insert gives false in .second when the path is already present, which flags two
        // fields under one path.
        EXPECT_TRUE(paths.insert(f.path).second) << "duplicate " << f.path;
        // Feeding findParamPath the walk's own paths shows the walk produces only paths the parser
        // accepts, and that each resolves to the field it was produced for.
        const ParamField again = findParamPath(*synth_, f.path);
        EXPECT_EQ(again.intValue != nullptr ? static_cast<void*>(again.intValue) : static_cast<void*>(again.floatValue),
                  field)
            << f.path;
        // paramName turns owner, kind and position into a name, and findParam turns that name back
        // into a slot whose position must match.
        EXPECT_EQ(findParam(f.owner, paramName(f.owner, f.kind, f.position))->position, f.position) << f.path;
    });
    // Comparing the whole vectors checks count, membership and order at once: a missing, extra or
    // reordered field makes this fail.
    EXPECT_EQ(named, loaderOrder);
}

// Each name of each class reaches the engine field of that name.
TEST_F(ParamNamesTest, NamesAreTheEngineFieldNames) {
    // Each case pairs a path with a function that computes, from the synth it is given, the
    // address the path must reach.
    struct Case {
        const char* path;
        // The captureless lambdas in the table convert to this plain function pointer.
        void* (*field)(Synth&);
    };
    // clang-format off
    const Case cases[] = {
        {"channels[1].enabled", [](Synth& s) -> void* { return &s.channels[1].enabled; }},
        {"channels[1].polyphony", [](Synth& s) -> void* { return &s.channels[1].polyphony; }},
        {"channels[1].octavePatch[0]", [](Synth& s) -> void* { return &s.channels[1].octavePatch[0]; }},
        {"channels[1].octavePatch[11]", [](Synth& s) -> void* { return &s.channels[1].octavePatch[11]; }},
        {"channels[1].pan", [](Synth& s) -> void* { return &s.channels[1].pan; }},
        {"channels[1].volume", [](Synth& s) -> void* { return &s.channels[1].volume; }},
        {"channels[1].level", [](Synth& s) -> void* { return &s.channels[1].level; }},
        {"buses[2].sendMask", [](Synth& s) -> void* { return &s.buses[2].sendMask; }},
        {"buses[2].modulatorMask", [](Synth& s) -> void* { return &s.buses[2].modulatorMask; }},
        {"buses[2].level", [](Synth& s) -> void* { return &s.buses[2].level; }},
        {"buses[2].filterLeft.cutoff", [](Synth& s) -> void* { return &s.buses[2].filterLeft.cutoff; }},
        {"buses[2].reverbLeft.roomSize", [](Synth& s) -> void* { return &s.buses[2].reverbLeft.roomSize; }},
        {"buses[2].delayLeft.feedback", [](Synth& s) -> void* { return &s.buses[2].delayLeft.feedback; }},
        {"buses[2].distortionLeft.curve", [](Synth& s) -> void* { return &s.buses[2].distortionLeft.curve; }},
        {"buses[2].vocoder.envelopeRate", [](Synth& s) -> void* { return &s.buses[2].vocoder.envelopeRate; }},
        {"channels[3].chorus.enabled", [](Synth& s) -> void* { return &s.channels[3].chorus.enabled; }},
        {"channels[3].chorus.delayA", [](Synth& s) -> void* { return &s.channels[3].chorus.delayA; }},
        {"channels[3].chorus.delayB", [](Synth& s) -> void* { return &s.channels[3].chorus.delayB; }},
        {"channels[3].chorus.wet", [](Synth& s) -> void* { return &s.channels[3].chorus.wet; }},
        {"channels[3].delay.enabled", [](Synth& s) -> void* { return &s.channels[3].delay.enabled; }},
        {"channels[3].delay.time", [](Synth& s) -> void* { return &s.channels[3].delay.time; }},
        {"channels[3].delay.feedback", [](Synth& s) -> void* { return &s.channels[3].delay.feedback; }},
        {"channels[3].delay.mix", [](Synth& s) -> void* { return &s.channels[3].delay.mix; }},
        {"channels[3].biquadFilter.enabled", [](Synth& s) -> void* { return &s.channels[3].biquadFilter.enabled; }},
        {"channels[3].biquadFilter.mode", [](Synth& s) -> void* { return &s.channels[3].biquadFilter.mode; }},
        {"channels[3].biquadFilter.resonance", [](Synth& s) -> void* { return &s.channels[3].biquadFilter.resonance; }},
        {"channels[3].biquadFilter.cutoff", [](Synth& s) -> void* { return &s.channels[3].biquadFilter.cutoff; }},
        {"channels[3].reverb.enabled", [](Synth& s) -> void* { return &s.channels[3].reverb.enabled; }},
        {"channels[3].reverb.mix", [](Synth& s) -> void* { return &s.channels[3].reverb.mix; }},
        {"channels[3].reverb.roomSize", [](Synth& s) -> void* { return &s.channels[3].reverb.roomSize; }},
        {"channels[3].reverb.damping", [](Synth& s) -> void* { return &s.channels[3].reverb.damping; }},
        {"channels[3].reverb.wetGain", [](Synth& s) -> void* { return &s.channels[3].reverb.wetGain; }},
        {"channels[3].vocoder.enabled", [](Synth& s) -> void* { return &s.channels[3].vocoder.enabled; }},
        {"channels[3].vocoder.outputLevel", [](Synth& s) -> void* { return &s.channels[3].vocoder.outputLevel; }},
        {"channels[3].vocoder.envelopeRate", [](Synth& s) -> void* { return &s.channels[3].vocoder.envelopeRate; }},
        {"channels[3].distortion.enabled", [](Synth& s) -> void* { return &s.channels[3].distortion.enabled; }},
        {"channels[3].distortion.curve", [](Synth& s) -> void* { return &s.channels[3].distortion.curve; }},
        {"channels[3].distortion.amount", [](Synth& s) -> void* { return &s.channels[3].distortion.amount; }},
        {"channels[4].patches[7].extraParam0", [](Synth& s) -> void* { return &s.channels[4].patches[7].extraParam0; }},
        {"channels[4].patches[7].extraParam1", [](Synth& s) -> void* { return &s.channels[4].patches[7].extraParam1; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The paths use indices other than zero (channel 1, bus 2, channels 3 and 4, patch 7), so
        // a resolver that dropped the index and used element 0 would give a different address.
        const ParamField f = findParamPath(*synth_, c.path);
        EXPECT_EQ(f.intValue != nullptr ? static_cast<void*>(f.intValue) : static_cast<void*>(f.floatValue),
                  c.field(*synth_))
            << c.path;
    }

    // The oscillator and its sample players, every name.
    Oscillator& o = synth_->channels[5].patches[2].oscillators[1];
    // Uses an oscillator at nonzero channel, patch and slot indices; dotted names reach into the
    // oscillator's nested sample players, so resolution must go more than one level below the
    // oscillator.
    const std::pair<const char*, void*> oscillatorFields[] = {
        {"flags", &o.flags},
        {"waveform", &o.waveform},
        {"transpose", &o.transpose},
        {"sampleTranspose", &o.sampleTranspose},
        {"tremoloShape", &o.tremoloShape},
        {"tremoloRate", &o.tremoloRate},
        {"vibratoShape", &o.vibratoShape},
        {"vibratoRate", &o.vibratoRate},
        {"filterMode", &o.filterMode},
        {"spare9", &o.spare9},
        {"spare10", &o.spare10},
        {"gmSampleOffset", &o.gmSampleOffset},
        {"gmSampleLength", &o.gmSampleLength},
        {"pulseWidth", &o.pulseWidth},
        {"glide", &o.glide},
        {"detune", &o.detune},
        {"resonance", &o.resonance},
        {"cutoff", &o.cutoff},
        {"attack", &o.attack},
        {"decay", &o.decay},
        {"sustain", &o.sustain},
        {"release", &o.release},
        {"level", &o.level},
        {"vibratoDepth", &o.vibratoDepth},
        {"bankPlayer.rateScale", &o.bankPlayer.rateScale},
        {"bankPlayer.loopStart", &o.bankPlayer.loopStart},
        {"bankPlayer.loopEnd", &o.bankPlayer.loopEnd},
        {"bankPlayer.loopMode", &o.bankPlayer.loopMode},
        {"bankPlayer.bankIndex", &o.bankPlayer.bankIndex},
        {"gmPlayer.loopEnd", &o.gmPlayer.loopEnd},
        {"fixedPlayer.rateScale", &o.fixedPlayer.rateScale},
    };
    for (const auto& [name, field] : oscillatorFields) {
        // For example "flags" becomes "channels[5].patches[2].oscillators[1].flags", which must
        // resolve to &o.flags.
        const std::string path = std::string("channels[5].patches[2].oscillators[1].") + name;
        const ParamField f = findParamPath(*synth_, path);
        EXPECT_EQ(f.intValue != nullptr ? static_cast<void*>(f.intValue) : static_cast<void*>(f.floatValue), field)
            << path;
    }
}

// Checks the name tables in both directions for sample positions, then the child tables that name
// parts under a class.
TEST_F(ParamNamesTest, PositionsAndNamesMapBothWays) {
    struct Case {
        ParamClass owner;
        // Positions are counted separately for int and float fields, so one number can name a
        // different field under each kind.
        ParamKind kind;
        uint32_t position;
        // The channel rows show the array spread over positions: octavePatch[0] is int 2 and
        // octavePatch[11] is int 13, twelve entries in a row.
        const char* name;
    } cases[] = {
        {ParamClass::Channel, ParamKind::Int, 0, "enabled"},
        {ParamClass::Channel, ParamKind::Int, 2, "octavePatch[0]"},
        {ParamClass::Channel, ParamKind::Int, 13, "octavePatch[11]"},
        {ParamClass::Bus, ParamKind::Int, 0, "sendMask"},  // shares (tag 0, int 0) with enabled
        {ParamClass::Bus, ParamKind::Float, 0, "level"},
        {ParamClass::Oscillator, ParamKind::Float, 4, "cutoff"},
        {ParamClass::Oscillator, ParamKind::Int, 11, "gmSampleOffset"},
        {ParamClass::SamplePlayer, ParamKind::Int, 3, "bankIndex"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paramName(c.owner, c.kind, c.position), c.name);
        const auto slot = findParam(c.owner, c.name);
        // ASSERT ends the whole test at the first name findParam rejects, so the cases after it
        // are not run.
        ASSERT_TRUE(slot.has_value()) << c.name;
        EXPECT_EQ(slot->kind, c.kind) << c.name;
        EXPECT_EQ(slot->position, c.position) << c.name;
    }
    // A position with no name gives an empty string rather than throwing; here 14, the one right
    // after octavePatch[11].
    EXPECT_EQ(paramName(ParamClass::Channel, ParamKind::Int, 14), "");
    // Child positions are separate from parameter positions: child 7 of a Channel is the indexed
    // patches[7], while child 13 is the named part reverb.
    EXPECT_EQ(childName(ParamClass::Channel, 7), "patches[7]");
    EXPECT_EQ(childName(ParamClass::Channel, 13), "reverb");
    // findChild returns the child's position and the class of that child; the vocoder is child 4
    // of a Bus.
    EXPECT_EQ(findChild(ParamClass::Bus, "vocoder")->position, 4u);
    // The class tells the resolver which name table applies below the part, here the Oscillator
    // table under oscillators[1].
    EXPECT_EQ(findChild(ParamClass::Patch, "oscillators[1]")->childClass, ParamClass::Oscillator);
}

// Each bad path must throw std::invalid_argument whose message names the faulty segment and, in
// several cases, lists what the class does accept.
TEST_F(ParamNamesTest, BadPathsNameWhatIsWrong) {
    struct Case {
        const char* path;
        // Matched as a substring of e.what(), so the full message may carry more text around it.
        const char* message;  // part of the error
    } cases[] = {
        {"channels[16].pan", "channels[0..15] or buses[0..3]"},
        {"buses[4].level", "channels[0..15] or buses[0..3]"},
        {"pan", "expected channels[i]."},
        {"", "expected channels[i]."},
        {"channels[x].pan", "channels[0..15]"},
        {"channels[0].patches[8].oscillators[0].level", "no part 'patches[8]'"},
        {"channels[0].patch[0].oscillators[0].level", "(parts: patches[0..7], vocoder, biquadFilter"},
        {"channels[0].octavePatch", "no parameter 'octavePatch'"},
        {"channels[0].pan[0]", "no parameter 'pan[0]'"},
        {"channels[0].patches[0].oscillators[0].cutof", "floats: pulseWidth, glide, detune, resonance, cutoff"},
        {"channels[0].patches[0]", "Channel has no parameter 'patches[0]'"},
        {"buses[0].filterRight.cutoff", "Bus has no part 'filterRight'"},
        {"channels[0]..pan", "Channel has no part ''"},
    };
    // The cases cover out-of-range indices (channels 16, buses 4), a missing or non-numeric index,
    // unknown parts and parameters, an index on a name that has none, a part name used as a
    // parameter, and an empty segment from "..".
    for (const Case& c : cases) {
        try {
            // The result is discarded; if the next line runs, no exception was thrown.
            findParamPath(*synth_, c.path);
            ADD_FAILURE() << c.path << ": no error";
        } catch (const std::invalid_argument& e) {
            // For example the path ending in "cutof" must list an oscillator's float names in
            // order from pulseWidth to cutoff, the same order as the oscillator field table above.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace doziveda
