// ParamObject: the header every song-configurable synthesiser object begins with.
//
// It lists the object's float parameters, int parameters and child objects in
// registration order, and names the object's class with a ClassTag. A parameter is
// identified by (class tag, int or float, list position); the song's parameter image
// is laid out by those identities, so the order of registration is part of the file
// format.
//
// The lists hold byte offsets from the start of the owning object rather than
// addresses, so they stay valid when a Patch is copied by value into a Voice. Every
// derived record keeps ParamObject as its first (and only) base, so the base
// subobject starts at the object's first byte.
#pragma once

#include <cstdint>

namespace doziveda {

// Class tags. Channel and Bus never store one and so report 0 (their storage is
// zero-filled); the nine tagged classes are consecutive from 0x8002D.
enum ClassTag : uint32_t {
    kTagChannelOrBus = 0,
    kTagChorus = 0x8002D,
    kTagDelay = 0x8002E,
    kTagBiquadFilter = 0x8002F,
    kTagPatch = 0x80030,
    kTagOscillator = 0x80031,
    kTagReverb = 0x80032,
    kTagSamplePlayer = 0x80033,
    kTagVocoder = 0x80034,
    kTagDistortion = 0x80035,
};

struct ParamObject {
    static constexpr uint32_t kListCapacity = 32;

    uint32_t floatCount;
    uint32_t floatParams[kListCapacity];  // byte offsets of float fields
    uint32_t intCount;
    uint32_t intParams[kListCapacity];  // byte offsets of int32 fields
    uint32_t childCount;
    uint32_t children[kListCapacity];  // byte offsets of member ParamObjects
    uint32_t classTag;

    // First step of every constructor: empty lists.
    void beginParams() { floatCount = intCount = childCount = 0; }

    void addFloatParam(float& field) { floatParams[floatCount++] = offsetOf(&field); }
    void addIntParam(int32_t& field) { intParams[intCount++] = offsetOf(&field); }
    void addChild(ParamObject& child) { children[childCount++] = offsetOf(&child); }

    float& floatParam(uint32_t position) { return *reinterpret_cast<float*>(base() + floatParams[position]); }
    int32_t& intParam(uint32_t position) { return *reinterpret_cast<int32_t*>(base() + intParams[position]); }
    ParamObject& child(uint32_t position) { return *reinterpret_cast<ParamObject*>(base() + children[position]); }
    const float& floatParam(uint32_t position) const {
        return *reinterpret_cast<const float*>(base() + floatParams[position]);
    }
    const int32_t& intParam(uint32_t position) const {
        return *reinterpret_cast<const int32_t*>(base() + intParams[position]);
    }

private:
    char* base() { return reinterpret_cast<char*>(this); }
    const char* base() const { return reinterpret_cast<const char*>(this); }
    uint32_t offsetOf(const void* field) const {
        return static_cast<uint32_t>(static_cast<const char*>(field) - base());
    }
};

// Twin value copy: every registered int, then every registered float (as a raw
// 32-bit word) of source into the same positions of target. Counts come from the
// source; children and unregistered state are not touched.
void copyParamValues(const ParamObject& source, ParamObject& target);

// Depth-first visit in loader order: an object's ints, then its floats, each with
// (tag, position), then each child in list order.
template <class IntFn, class FloatFn>
void visitParams(ParamObject& object, IntFn&& onInt, FloatFn&& onFloat) {
    const uint32_t tag = object.classTag;
    for (uint32_t i = 0; i < object.intCount; ++i) onInt(object.intParam(i), tag, i);
    for (uint32_t i = 0; i < object.floatCount; ++i) onFloat(object.floatParam(i), tag, i);
    for (uint32_t i = 0; i < object.childCount; ++i) visitParams(object.child(i), onInt, onFloat);
}

}  // namespace doziveda
