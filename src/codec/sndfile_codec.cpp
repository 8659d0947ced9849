#include "codec/sndfile_codec.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/memory_sound_file.h"

namespace doziveda {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagMsAdpcm = 0x0002;
constexpr uint16_t kTagALaw = 0x0006;
constexpr uint16_t kTagMuLaw = 0x0007;
constexpr uint16_t kTagImaAdpcm = 0x0011;
constexpr uint16_t kTagGsm610 = 0x0031;

constexpr uint32_t kPcmHeaderBytes = 16;   // PCMWAVEFORMAT: no extra-byte count
constexpr uint32_t kFullHeaderBytes = 18;  // WAVEFORMATEX up to its extra-byte count
constexpr uint32_t kGsmBlockBytes = 65;    // two 260-bit frames, WAV49 packing
constexpr uint32_t kGsmBlockSamples = 320;
constexpr sf_count_t kReadFrames = 4096;

uint16_t loadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void storeU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// RIFF WAVE around the record: a `fmt ` chunk with the header bytes unchanged, then a
// `data` chunk with the data. Odd-sized chunks get the pad byte RIFF requires.
// False when the file would not fit RIFF's 32-bit sizes.
bool wrapAsWave(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                std::vector<uint8_t>& out) {
    const uint64_t fmtPadded = headerBytes + (headerBytes & 1u);
    const uint64_t dataPadded = uint64_t(dataBytes) + (dataBytes & 1u);
    const uint64_t riffSize = 4 + 8 + fmtPadded + 8 + dataPadded;
    if (riffSize > 0xFFFFFFFFu - 8) return false;
    out.assign(static_cast<size_t>(8 + riffSize), 0);
    uint8_t* p = out.data();
    std::memcpy(p, "RIFF", 4);
    storeU32(p + 4, static_cast<uint32_t>(riffSize));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    storeU32(p + 16, headerBytes);
    std::memcpy(p + 20, header, headerBytes);
    p += 20 + fmtPadded;
    std::memcpy(p, "data", 4);
    storeU32(p + 4, dataBytes);
    if (dataBytes > 0) std::memcpy(p + 8, data, dataBytes);
    return true;
}

// How many frames the record's data holds, as a codec counts them: whole frames for
// PCM and G.711, whole blocks times the samples per block for the block codecs. A
// partial last block is left undecoded. -1 when the header does not describe a valid
// stream of its format (it would also divide by zero or promise more samples per
// block than the block can hold).
int64_t codecFrames(uint16_t tag, const uint8_t* header, uint32_t headerBytes, uint32_t dataBytes) {
    const uint32_t channels = loadU16(header + 2);
    const uint32_t blockAlign = loadU16(header + 12);
    const uint32_t bits = loadU16(header + 14);
    if (channels < 1 || channels > 2 || blockAlign == 0) return -1;
    if (tag != kTagPcm) {
        if (headerBytes < kFullHeaderBytes) return -1;
        if (kFullHeaderBytes + loadU16(header + 16) > headerBytes) return -1;
    }
    const int64_t blocks = dataBytes / blockAlign;
    switch (tag) {
        case kTagPcm:
            if (bits != 8 && bits != 16) return -1;
            if (blockAlign != channels * bits / 8) return -1;
            return blocks;
        case kTagALaw:
        case kTagMuLaw:
            if (bits != 8 || blockAlign != channels) return -1;
            return blocks;
        case kTagGsm610:
            if (channels != 1 || blockAlign != kGsmBlockBytes) return -1;
            return blocks * kGsmBlockSamples;
        case kTagImaAdpcm:
        case kTagMsAdpcm: {
            // The samples per block follow the extra-byte count. Each channel's block
            // header holds 4 bytes and 1 sample (IMA) or 7 bytes and 2 samples (MS);
            // the rest of the block packs two 4-bit samples per byte.
            if (loadU16(header + 16) < 2) return -1;
            const uint32_t samplesPerBlock = loadU16(header + 18);
            const uint32_t headBytes = tag == kTagImaAdpcm ? 4 : 7;
            const uint32_t headSamples = tag == kTagImaAdpcm ? 1 : 2;
            if (blockAlign < headBytes * channels) return -1;
            const uint32_t mostSamples = (blockAlign - headBytes * channels) * 2 / channels + headSamples;
            if (samplesPerBlock == 0 || samplesPerBlock > mostSamples) return -1;
            return blocks * samplesPerBlock;
        }
        default: return -1;
    }
}

}  // namespace

int64_t SndfileCodec::decodedSamples(const uint8_t* header, uint32_t headerBytes, uint32_t dataBytes) {
    if (header == nullptr || headerBytes < kPcmHeaderBytes) return -1;
    return codecFrames(loadU16(header), header, headerBytes, dataBytes);
}

bool SndfileCodec::decode(const uint8_t* header, uint32_t headerBytes, const uint8_t* data, uint32_t dataBytes,
                          std::vector<int16_t>& pcm) {
    pcm.clear();
    if (header == nullptr || headerBytes < kPcmHeaderBytes || (data == nullptr && dataBytes > 0)) return false;
    const uint16_t tag = loadU16(header);
    const int64_t frames = codecFrames(tag, header, headerBytes, dataBytes);
    if (frames < 0) return false;

    MemorySoundFile file;
    if (!wrapAsWave(header, headerBytes, data, dataBytes, file.bytes)) return false;
    SF_INFO info{};
    SNDFILE* sound = file.open(SFM_READ, &info);
    if (sound == nullptr) return false;
    const int channels = loadU16(header + 2);
    if (info.channels != channels) {
        sf_close(sound);
        return false;
    }

    // libsndfile counts a partial last block as a whole one (and for GSM one block more
    // than the data holds), so read only the frames the codec count allows.
    pcm.reserve(static_cast<size_t>(std::min<int64_t>(frames, info.frames > 0 ? info.frames : 0)));
    int16_t chunk[kReadFrames * 2];
    int64_t left = frames;
    while (left > 0) {
        const sf_count_t got = sf_readf_short(sound, chunk, std::min<int64_t>(left, kReadFrames));
        if (got <= 0) break;
        if (channels == 1) {
            pcm.insert(pcm.end(), chunk, chunk + got);
        } else {
            // Stereo to mono: the mean of left and right, rounded towards minus
            // infinity (an arithmetic shift of the 17-bit sum), so it cannot overflow.
            for (sf_count_t i = 0; i < got; ++i) {
                pcm.push_back(static_cast<int16_t>((int32_t(chunk[2 * i]) + int32_t(chunk[2 * i + 1])) >> 1));
            }
        }
        left -= got;
    }
    sf_close(sound);
    return true;
}

}  // namespace doziveda
