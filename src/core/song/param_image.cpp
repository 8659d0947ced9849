/*
 * Gathers pointers to the synthesiser's parameter fields into buckets and fills them from the
 * parameter image. registerSynth must run first, on the synthesiser that will play, because the
 * buckets hold pointers into its fields. readInts and then readFloats must follow in that order.
 * Each takes one width byte per bucket, in bucket order, and then one value per parameter.
 * halfToFloat widens the width-2 float encoding.
 */
#include "song/param_image.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/synth.h"
#include "song/song_error.h"
#include "song/stream_table.h"

namespace doziveda {

template <class T>
ParamBucket<T>* BucketTable<T>::findBucket(uint32_t tag, uint32_t index) {
    // Linear search over at most 16,384 buckets.
    for (ParamBucket<T>& bucket : buckets) {
        if (bucket.tag == tag && bucket.index == index) return &bucket;
    }
    return nullptr;
}

template <class T>
void BucketTable<T>::addParam(T* param, uint32_t tag, uint32_t index) {
    ParamBucket<T>* bucket = findBucket(tag, index);
    if (bucket == nullptr) {
        if (buckets.size() >= kMaxBuckets) throw SongError("more than 16,384 parameter buckets");
        buckets.push_back({tag, index, {}});
        // This pointer is used at once, before a later push_back could move the buckets.
        bucket = &buckets.back();
    }
    if (bucket->params.size() >= kMaxParams) throw SongError("more than 16,384 parameters in one bucket");
    bucket->params.push_back(param);
}

// The members are defined in this file, so only these two element types can be used.
template struct BucketTable<int32_t>;
template struct BucketTable<float>;

void ParamImage::registerSynth(Synth& synth) {
    // Clearing first lets a synthesiser be registered again without duplicate pointers.
    intBuckets.buckets.clear();
    floatBuckets.buckets.clear();
    auto onInt = [this](int32_t& field, uint32_t tag, uint32_t i) { intBuckets.addParam(&field, tag, i); };
    auto onFloat = [this](float& field, uint32_t tag, uint32_t i) { floatBuckets.addParam(&field, tag, i); };
    for (Channel& channel : synth.channels) visitParams(channel, onInt, onFloat);
    for (Bus& bus : synth.buses) visitParams(bus, onInt, onFloat);
}

namespace {

std::string bucketName(const char* kind, uint32_t tag, uint32_t index) {
    char text[64];
    std::snprintf(text, sizeof text, "%s bucket (tag 0x%X, position %u)", kind, tag, index);
    return text;
}

void checkWidth(uint32_t width, const char* kind, uint32_t tag, uint32_t index) {
    if (width > 4) {
        throw SongError("parameter image: width " + std::to_string(width) + " above 4 in the " +
                        bucketName(kind, tag, index));
    }
}

}  // namespace

void ParamImage::readInts(StreamTable& streams) {
    constexpr int k = kStreamIntParams;
    for (ParamBucket<int32_t>& bucket : intBuckets.buckets) {
        const uint32_t width = streams.readU8(k);
        checkWidth(width, "int", bucket.tag, bucket.index);
        for (int32_t* param : bucket.params) {
            uint32_t v = 0;
            switch (width) {
                // Width 0 reads nothing and zeroes every parameter of the bucket.
                case 0: v = 0; break;
                case 1: v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(streams.readU8(k)))); break;
                case 2: {
                    const uint32_t lo = streams.readU8(k);
                    const uint32_t hi = streams.readU8(k);
                    // Sign-extended: bytes 0xFE, 0xFF give -2.
                    v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(lo | hi << 8)));
                    break;
                }
                case 3: {
                    const uint32_t b0 = streams.readU8(k);
                    const uint32_t b1 = streams.readU8(k);
                    const uint32_t b2 = streams.readU8(k);
                    // The three bytes are taken unsigned: 0xFF, 0xFF, 0xFF give 16,777,215.
                    v = b0 | b1 << 8 | b2 << 16;
                    break;
                }
                case 4: v = streams.readU32(k); break;
            }
            *param = static_cast<int32_t>(v);
        }
    }
}

void ParamImage::readFloats(StreamTable& streams) {
    constexpr int k = kStreamIntParams;  // the float part is read on through stream 67
    for (ParamBucket<float>& bucket : floatBuckets.buckets) {
        const uint32_t width = streams.readU8(k);
        checkWidth(width, "float", bucket.tag, bucket.index);
        // Base and step come once per width-1 bucket, before its values, and stay in quantBase and
        // quantStep afterwards.
        if (width == 1) {
            quantBase = streams.readF32(k);
            quantStep = streams.readF32(k);
        }
        for (float* param : bucket.params) {
            float v = 0.0f;
            switch (width) {
                case 0: v = 0.0f; break;
                case 1: {
                    const float u = static_cast<float>(streams.readU8(k));
                    const float step = u * quantStep;  // rounded before the base is added
                    // Base 0.5, step 0.25 and byte 4 give 0.5 + 1.0 = 1.5.
                    v = quantBase + step;
                    break;
                }
                case 2: {
                    const uint32_t lo = streams.readU8(k);
                    const uint32_t hi = streams.readU8(k);
                    v = halfToFloat(static_cast<uint16_t>(lo | hi << 8));
                    break;
                }
                case 3: {
                    uint8_t skipped[3];
                    // Width 3 consumes three bytes per parameter, so later buckets stay aligned,
                    // and sets the parameter to zero.
                    streams.readBytes(k, skipped, 3);
                    v = 0.0f;
                    break;
                }
                case 4: v = streams.readF32(k); break;
            }
            *param = v;
        }
    }
}

float halfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
        // The exponent is rebiased from 15 to 127: 0x3C00 has exponent 15, which becomes 127 with
        // mantissa 0, giving 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // subnormal half: normalise
        exponent = 113;
        // Shifts until the implicit bit (0x400) appears, lowering the exponent each time. 0x0001
        // shifts ten times to exponent 103, which is 2^-24, and the implicit bit is then masked
        // off.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    // memcpy reinterprets the bits without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace doziveda
