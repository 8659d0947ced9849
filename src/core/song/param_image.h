// The parameter image: every registered parameter of the synthesiser collected into
// buckets keyed by (class tag, position), in the order the loader's walk first meets
// each pair, then read bucket by bucket with one encoding width per bucket. The int
// part is stream 67; the float part follows it directly (stream 68) and is read on
// through stream 67's position.
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

struct Synth;
struct StreamTable;

template <class T>
struct ParamBucket {
    uint32_t tag;
    uint32_t index;
    std::vector<T*> params;  // in registration order
};

template <class T>
struct BucketTable {
    static constexpr uint32_t kMaxBuckets = 16384;
    static constexpr uint32_t kMaxParams = 16384;

    std::vector<ParamBucket<T>> buckets;  // in creation order

    ParamBucket<T>* findBucket(uint32_t tag, uint32_t index);
    void addParam(T* param, uint32_t tag, uint32_t index);
};

struct ParamImage {
    BucketTable<int32_t> intBuckets;
    BucketTable<float> floatBuckets;
    float quantBase = 0.0f;  // of the last width-1 float bucket
    float quantStep = 0.0f;

    // Walks the 16 channels, then the 4 buses.
    void registerSynth(Synth& synth);
    void readInts(StreamTable& streams);
    void readFloats(StreamTable& streams);
};

// IEEE 754 binary16 to single precision (exact for every half, including
// subnormals, infinities and NaNs).
float halfToFloat(uint16_t half);

}  // namespace doziveda
