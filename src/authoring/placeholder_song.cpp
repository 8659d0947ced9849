/*
 * Builds the smallest song image the loader takes: a synth is made and registered only to count
 * its parameter buckets. Then comes a zeroed 284-byte header holding three stream lengths, stream
 * 59 with samplesPerTick at its start, and one zero width byte per int and float bucket, so every
 * parameter decodes as zero.
 */
#include "authoring/placeholder_song.h"

#include <cstring>

#include "engine/synth.h"
#include "song/param_image.h"

namespace doziveda {

std::vector<uint8_t> placeholderSongImage() {
    SynthPtr synth = makeSynth();
    ParamImage params;
    params.registerSynth(*synth);
    std::vector<uint8_t> stream59;
    const double samplesPerTick = 45.9375;
    stream59.resize(8 + 4 + 16 * 36 * 4 + 4, 0);
    std::memcpy(stream59.data(), &samplesPerTick, sizeof samplesPerTick);
    const uint32_t lengths67 = static_cast<uint32_t>(params.intBuckets.buckets.size());
    const uint32_t lengths68 = static_cast<uint32_t>(params.floatBuckets.buckets.size());
    std::vector<uint8_t> image;
    image.reserve(284 + stream59.size() + lengths67 + lengths68);
    image.resize(284, 0);
    // Stores n little-endian at byte 4 * k, so k must stay below 71 to land inside the header.
    auto setLength = [&](int k, uint32_t n) {
        for (int b = 0; b < 4; ++b) image[4 * k + b] = static_cast<uint8_t>(n >> (8 * b));
    };
    setLength(59, static_cast<uint32_t>(stream59.size()));
    setLength(67, lengths67);  // one width byte (0) per bucket
    setLength(68, lengths68);
    image.insert(image.end(), stream59.begin(), stream59.end());
    image.insert(image.end(), lengths67 + lengths68, 0);
    return image;
}

}  // namespace doziveda
