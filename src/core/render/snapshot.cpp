#include "render/snapshot.h"

#include <cstring>

#include "engine/synth.h"
#include "render/synth_relocation.h"
#include "song/event_list.h"

namespace doziveda {

namespace {

static_assert(sizeof(Synth) % sizeof(uint32_t) == 0, "the synthesiser is saved in whole words");
constexpr size_t kSynthWords = sizeof(Synth) / sizeof(uint32_t);

// A literal run ends at the first stretch of this many zero words: shorter zero
// stretches cost less as literals than as a new run header.
constexpr size_t kMinZeroRun = 4;

// Bytes as toBytes writes them: "DZSN", the synthesiser's words, the event cursor,
// the frame, the source address (8 bytes), the count of run words.
constexpr uint32_t kBytesMagic = 0x4e535a44u;  // "DZSN" read little-endian
constexpr size_t kHeaderBytes = 5 * sizeof(uint32_t) + sizeof(uint64_t);

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

void Snapshot::capture(const Synth& synth, const EventList& events) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&synth);
    words_.clear();
    size_t at = 0;
    uint32_t word = 0;
    auto load = [&](size_t i) {
        std::memcpy(&word, bytes + i * sizeof(uint32_t), sizeof word);
        return word;
    };
    while (at < kSynthWords) {
        size_t zeros = 0;
        while (at + zeros < kSynthWords && load(at + zeros) == 0) ++zeros;
        at += zeros;
        // The literal run ends where kMinZeroRun zero words in a row begin, or at the end.
        size_t literalEnd = at;
        size_t zeroStretch = 0;
        while (literalEnd < kSynthWords) {
            zeroStretch = load(literalEnd) == 0 ? zeroStretch + 1 : 0;
            if (zeroStretch == kMinZeroRun) {
                literalEnd = literalEnd + 1 - kMinZeroRun;
                break;
            }
            ++literalEnd;
        }
        words_.push_back(static_cast<uint32_t>(zeros));
        words_.push_back(static_cast<uint32_t>(literalEnd - at));
        for (size_t i = at; i < literalEnd; ++i) words_.push_back(load(i));
        at = literalEnd;
    }
    // Checkpoints are kept for long: hold no more than the state needs.
    if (words_.capacity() - words_.size() > words_.size() / 4) words_.shrink_to_fit();
    next_ = events.next;
    now_ = events.now;
    source_ = &synth;
    foreign_ = false;
}

void Snapshot::toBytes(std::vector<uint8_t>& bytes) const {
    bytes.resize(kHeaderBytes + words_.size() * sizeof(uint32_t));
    uint8_t* at = bytes.data();
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source_));
    put32(at, kBytesMagic);
    put32(at + 4, static_cast<uint32_t>(kSynthWords));
    put32(at + 8, next_);
    put32(at + 12, static_cast<uint32_t>(now_));
    put32(at + 16, static_cast<uint32_t>(address));
    put32(at + 20, static_cast<uint32_t>(address >> 32));
    put32(at + 24, static_cast<uint32_t>(words_.size()));
    at += kHeaderBytes;
    for (uint32_t word : words_) {
        put32(at, word);
        at += sizeof(uint32_t);
    }
}

bool Snapshot::fromBytes(const uint8_t* bytes, size_t size) {
    if (size < kHeaderBytes || get32(bytes) != kBytesMagic || get32(bytes + 4) != kSynthWords) return false;
    const size_t count = get32(bytes + 24);
    if (count > (size - kHeaderBytes) / sizeof(uint32_t) || size != kHeaderBytes + count * sizeof(uint32_t)) {
        return false;
    }
    const int32_t now = static_cast<int32_t>(get32(bytes + 12));
    if (now < 0) return false;
    // The runs must fill the synthesiser exactly: restore writes where they say.
    const uint8_t* words = bytes + kHeaderBytes;
    size_t covered = 0;
    for (size_t read = 0; read < count;) {
        if (count - read < 2) return false;
        const size_t zeros = get32(words + read * sizeof(uint32_t));
        const size_t literals = get32(words + (read + 1) * sizeof(uint32_t));
        read += 2;
        if (zeros > kSynthWords - covered || literals > kSynthWords - covered - zeros || literals > count - read) {
            return false;
        }
        covered += zeros + literals;
        read += literals;
    }
    if (covered != kSynthWords) return false;
    words_.resize(count);
    for (size_t i = 0; i < count; ++i) words_[i] = get32(words + i * sizeof(uint32_t));
    next_ = get32(bytes + 8);
    now_ = now;
    const uint64_t address = uint64_t{get32(bytes + 16)} | uint64_t{get32(bytes + 20)} << 32;
    source_ = reinterpret_cast<const Synth*>(static_cast<uintptr_t>(address));
    foreign_ = true;
    return true;
}

void Snapshot::restore(Synth& synth, EventList& events) const {
    // Which channels are muted is the listener's choice and the render path the
    // host's, not playing state.
    const uint32_t muteMask = synth.muteMask;
    const RenderPath renderPath = synth.renderPath;
    const bool elsewhere = foreign_ || source_ != &synth;
    TemplateSamples own;
    if (elsewhere) own.read(synth);
    auto* bytes = reinterpret_cast<unsigned char*>(&synth);
    size_t at = 0;
    size_t read = 0;
    while (read < words_.size()) {
        const size_t zeros = words_[read];
        const size_t literals = words_[read + 1];
        read += 2;
        std::memset(bytes + at * sizeof(uint32_t), 0, zeros * sizeof(uint32_t));
        at += zeros;
        std::memcpy(bytes + at * sizeof(uint32_t), words_.data() + read, literals * sizeof(uint32_t));
        at += literals;
        read += literals;
    }
    if (elsewhere) relocate(synth, source_, own);
    synth.muteMask = muteMask;
    synth.renderPath = renderPath;
    events.next = next_;
    events.now = now_;
}

}  // namespace doziveda
