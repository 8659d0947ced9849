/*
 * Turns the song's compressed sample records into float buffers, reads the General MIDI collection
 * once on demand, and points each oscillator's sample player at the data it plays.
 * SampleBank::decode fills buffers in record order, one per record even when decoding fails, so
 * the 1-based bank index an oscillator names keeps matching its record. attachSamples runs after
 * that decode and loads the collection the first time a General MIDI oscillator needs it.
 */
#include "song/sample_bank.h"

#include <cstdio>
#include <string>

#include "song/song_error.h"
#include "song/stream_table.h"
#include "voice/oscillator.h"

namespace doziveda {

namespace {

constexpr float kBankScale = 3.0518509e-05f;  // 1/32767 as a float
constexpr float kGmScale = 3.0517578125e-05f;  // 2^-15

// Little-endian reads from unaligned bytes.
uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void tooLong(uint32_t record, uint64_t samples) {
    throw SongError("sample record " + std::to_string(record + 1) + " decodes to " + std::to_string(samples) +
                    " samples, more than 131,072");
}

}  // namespace

void SampleBank::decode(StreamTable& streams, SampleCodec* codec, std::vector<std::string>& warnings) {
    buffers.clear();
    const uint32_t n = streams.readU32(kStreamHeaders);
    if (n > kMaxSamples) {
        throw SongError("the song has " + std::to_string(n) + " compressed samples, more than 256");
    }
    // One scratch buffer, reused across records.
    std::vector<int16_t> pcm;
    for (uint32_t record = 0; record < n; ++record) {
        const uint32_t h = streams.readU32(kStreamHeaders);
        const uint32_t d = streams.readU32(kStreamHeaders);
        const uint8_t* header = streams.takeSpan(kStreamSampleHeaders, h);
        const uint8_t* data = streams.takeSpan(kStreamSampleData, d);
        SampleBuffer buffer;
        buffer.dataBytes = d;
        // The format fields are read only when the header holds at least 16 bytes.
        if (h >= 16) {
            buffer.formatTag = loadU16(header);
            buffer.channels = loadU16(header + 2);
            buffer.sampleRate = loadU32(header + 4);
        }
        // A record whose header promises more than the engine holds is refused before
        // it is decoded: a large image could otherwise make the codec decode hundreds
        // of MiB only to have them refused below.
        const int64_t promised = codec != nullptr ? codec->decodedSamples(header, h, d) : -1;
        if (promised > int64_t{kMaxDecodedSamples}) tooLong(record, static_cast<uint64_t>(promised));
        pcm.clear();
        const bool ok = codec != nullptr && codec->decode(header, h, data, d, pcm);
        // A failed decode or a missing codec still yields a record, empty and silent, so later
        // indices stay in place.
        if (!ok) {
            pcm.clear();
            char tag[16];
            std::snprintf(tag, sizeof tag, "0x%04X", buffer.formatTag);
            warnings.push_back("sample record " + std::to_string(record + 1) + " (format tag " + tag +
                               ") cannot be decoded; it plays as silence");
        }
        if (pcm.size() > kMaxDecodedSamples) tooLong(record, pcm.size());
        buffer.decoded = ok;
        buffer.samples.resize(pcm.size());
        // 32767 becomes 1.0, and -32768 comes out just below -1.
        for (size_t i = 0; i < pcm.size(); ++i) buffer.samples[i] = static_cast<float>(pcm[i]) * kBankScale;
        buffers.push_back(std::move(buffer));
    }
}

void GmCollection::load(GmSource* source) {
    // Only the first successful read is kept. A null source or a failed read leaves the collection
    // unloaded, so a later call tries again.
    if (loaded || source == nullptr) return;
    std::vector<uint8_t> read;
    if (!source->read(read, kReadBytes)) return;
    // Bytes beyond kReadBytes are cut off.
    if (read.size() > kReadBytes) read.resize(kReadBytes);
    bytes = std::move(read);
    loaded = true;
}

void attachSamples(Oscillator& oscillator, const SampleBank& bank, GmCollection& gm, GmSource* gmSource,
                   GmSampleStore& store, const std::string& where) {
    if (oscillator.waveform == kWaveGmSample) {
        gm.load(gmSource);
        SamplePlayer& player = oscillator.gmPlayer;
        // Only the 16-bit samples that lie inside the bytes read are attached.
        uint64_t m = static_cast<uint32_t>(oscillator.gmSampleLength) / 2;
        const int64_t offset = oscillator.gmSampleOffset;
        // The length is in bytes and is halved into 16-bit samples, then clamped to what lies
        // after offset. A negative offset, or one at or past the end, gives none; with 100 bytes
        // left and a length of 1000, m drops from 500 to 50.
        const uint64_t available =
            (offset >= 0 && static_cast<uint64_t>(offset) < gm.bytes.size()) ? (gm.bytes.size() - offset) / 2 : 0;
        if (m > available) m = available;
        std::vector<float> samples(m);
        const uint8_t* p = m > 0 ? gm.bytes.data() + offset : nullptr;
        for (uint64_t i = 0; i < m; ++i) {
            samples[i] = static_cast<float>(static_cast<int16_t>(loadU16(p + 2 * i))) * kGmScale;
        }
        // Each oscillator gets its own array; moving it into store keeps its buffer, so the
        // pointer taken below points at these samples.
        store.arrays.push_back(std::move(samples));
        player.data = store.arrays.back().empty() ? nullptr : store.arrays.back().data();
        player.length = static_cast<int32_t>(m);
    } else if (oscillator.waveform == kWaveBankSample) {
        const int32_t k = oscillator.bankPlayer.bankIndex;
        // Bank indices are 1-based; zero or below means no sample and leaves the player as it is.
        if (k <= 0) return;
        if (static_cast<uint32_t>(k) > bank.buffers.size()) {
            throw SongError(where + " plays bank sample " + std::to_string(k) + " but the song has " +
                            std::to_string(bank.buffers.size()) + " samples");
        }
        const SampleBuffer& buffer = bank.buffers[k - 1];
        oscillator.bankPlayer.data = buffer.data();
        oscillator.bankPlayer.length = static_cast<int32_t>(buffer.length());
    }
}

}  // namespace doziveda
