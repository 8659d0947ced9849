/*
 * Stamps a General MIDI sample collection by its byte size and the CRC-32 of its leading bytes,
 * counts the GM-sample oscillators a synth can sound, and compares the stamp recorded in a song
 * image with the collection in use. stampGmCollectionFile reads at most kGmCollectionReadBytes
 * from disk and hands them to stampGmCollection. checkGmCollection counts oscillators first, so a
 * song that plays no GM sample gets NotUsed whatever collection is loaded.
 */
#include "authoring/gm_collection_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "authoring/text_format.h"
#include "engine/synth.h"
#include "voice/oscillator.h"

namespace doziveda {

namespace {

// The CRC-32 of zip, PNG and zlib (reflected polynomial 0xEDB88320, all ones in and
// out), computed here rather than through zlib so that the toolchain built for the
// web page, which has no zlib, stamps a collection exactly as the program does.
uint32_t crc32Of(std::span<const uint8_t> bytes) {
    // The lookup table is built once, on the first call, as a function-local static.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Each entry is the remainder of one byte value after eight reflected shift-and-xor
            // steps.
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

GmCollectionStamp stampGmCollection(std::span<const uint8_t> firstBytes, uint64_t fileBytes) {
    // Trimming here makes a caller that passes the whole file get the same stamp as
    // stampGmCollectionFile, which reads only the prefix.
    if (firstBytes.size() > kGmCollectionReadBytes) firstBytes = firstBytes.first(kGmCollectionReadBytes);
    return {fileBytes, crc32Of(firstBytes)};
}

std::optional<GmCollectionStamp> stampGmCollectionFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size < 0) return std::nullopt;
    file.seekg(0);
    // For an empty file the vector is empty and the read below is skipped, giving a stamp of 0
    // bytes with the CRC of no data.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(uint64_t(size), kGmCollectionReadBytes)));
    if (!bytes.empty() &&
        !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return stampGmCollection(bytes, static_cast<uint64_t>(size));
}

int gmOscillatorsInUse(const Synth& synth) {
    int count = 0;
    for (const Channel& channel : synth.channels) {
        // A disabled or zero-polyphony channel cannot sound, so its oscillators are not counted.
        if (channel.enabled == 0 || channel.polyphony <= 0) continue;
        bool played[Channel::kPatches] = {};
        // The last octave holds no note.
        for (int k = 0; k < Channel::kOctaves - 1; ++k) {
            const int32_t patch = channel.octavePatch[k];
            if (patch >= 0 && patch < Channel::kPatches) played[patch] = true;
        }
        // The played flags count a patch once even when several octaves map to it.
        for (int p = 0; p < Channel::kPatches; ++p) {
            if (!played[p]) continue;
            for (const Oscillator& oscillator : channel.patches[p].oscillators) {
                if ((oscillator.flags & kFlagEnabled) != 0 && oscillator.waveform == kWaveGmSample) ++count;
            }
        }
    }
    return count;
}

GmCollectionCheck checkGmCollection(const Synth& synth, std::span<const uint8_t> image,
                                    const std::optional<GmCollectionStamp>& inUse) {
    GmCollectionCheck check;
    check.oscillators = gmOscillatorsInUse(synth);
    check.madeWith = readSongMetadata(image).gmCollection;
    check.inUse = inUse;
    using Verdict = GmCollectionCheck::Verdict;
    // The checks run in order, so NoCollection is reported only when GM oscillators are in use.
    if (check.oscillators == 0) {
        check.verdict = Verdict::NotUsed;
    } else if (!inUse) {
        check.verdict = Verdict::NoCollection;
    } else if (!check.madeWith) {
        check.verdict = Verdict::NotRecorded;
    } else {
        check.verdict = *check.madeWith == *inUse ? Verdict::Same : Verdict::Different;
    }
    return check;
}

std::string describeGmCollectionStamp(const GmCollectionStamp& stamp) {
    char crc[16];
    // Sixteen bytes hold "0x", eight hex digits and the terminator.
    std::snprintf(crc, sizeof crc, "0x%08x", stamp.crc32);
    return withCommas(stamp.fileBytes) + " bytes, CRC-32 " + crc;
}

}  // namespace doziveda
