// Sample sources: the SampleBank of compressed samples decoded from the song image,
// the General MIDI collection image, and their attachment to the oscillators of
// the channels' patch templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/sample_codec.h"

namespace doziveda {

struct StreamTable;
struct Synth;
struct Oscillator;

struct SampleBuffer {
    std::vector<float> samples;  // mono, nominally -1..1
    // What the record said, for reports.
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t dataBytes = 0;
    bool decoded = false;

    const float* data() const { return samples.empty() ? nullptr : samples.data(); }
    uint32_t length() const { return static_cast<uint32_t>(samples.size()); }
};

struct SampleBank {
    static constexpr uint32_t kMaxSamples = 256;
    static constexpr uint32_t kMaxDecodedSamples = 131072;  // 256 KiB of 16-bit PCM

    std::vector<SampleBuffer> buffers;  // entry k is sample number k + 1

    // Reads the record count and every record; warnings collects one line per
    // record the codec could not decode.
    void decode(StreamTable& streams, SampleCodec* codec, std::vector<std::string>& warnings);
};

struct GmCollection {
    static constexpr size_t kReadBytes = 4194304;  // the first 4 MiB of the file

    std::vector<uint8_t> bytes;
    bool loaded = false;

    // Loads the collection unless it is loaded already.
    void load(GmSource* source);
};

// Float arrays made for GM attachments; they live as long as the song.
struct GmSampleStore {
    std::vector<std::vector<float>> arrays;
};

// Attaches sample data to one template oscillator according to its waveform.
void attachSamples(Oscillator& oscillator, const SampleBank& bank, GmCollection& gm, GmSource* gmSource,
                   GmSampleStore& store, const std::string& where);

}  // namespace doziveda
