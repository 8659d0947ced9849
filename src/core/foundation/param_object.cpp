/*
 * Copies registered int and float values, matched by list position through stored offsets, from
 * one parameter object into another.
 */
#include "foundation/param_object.h"

#include <cstring>

namespace doziveda {

void copyParamValues(const ParamObject& source, ParamObject& target) {
    for (uint32_t i = 0; i < source.intCount; ++i) target.intParam(i) = source.intParam(i);
    for (uint32_t j = 0; j < source.floatCount; ++j) {
        std::memcpy(&target.floatParam(j), &source.floatParam(j), sizeof(float));
    }
}

}  // namespace doziveda
