#include "audio/snapshot.h"

#include <cstring>

#include "audio/synth_relocation.h"
#include "engine/synth.h"
#include "song/event_list.h"

namespace doziveda {

namespace {

static_assert(sizeof(Synth) % sizeof(uint32_t) == 0, "the synthesiser is saved in whole words");
constexpr size_t kSynthWords = sizeof(Synth) / sizeof(uint32_t);

// A literal run ends at the first stretch of this many zero words: shorter zero
// stretches cost less as literals than as a new run header.
constexpr size_t kMinZeroRun = 4;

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
}

void Snapshot::restore(Synth& synth, EventList& events) const {
    // Which channels are muted is the listener's choice and the render path the
    // host's, not playing state.
    const uint32_t muteMask = synth.muteMask;
    const RenderPath renderPath = synth.renderPath;
    // A snapshot read from words has no source: its pointers hold as they stand.
    const bool elsewhere = source_ != nullptr && source_ != &synth;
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

std::vector<uint32_t> Snapshot::serialize() const {
    std::vector<uint32_t> out;
    out.reserve(words_.size() + 2);
    out.push_back(next_);
    out.push_back(static_cast<uint32_t>(now_));
    out.insert(out.end(), words_.begin(), words_.end());
    return out;
}

bool Snapshot::deserialize(const uint32_t* words, size_t count) {
    if (count < 2) return false;
    size_t covered = 0;
    size_t read = 2;
    while (read < count) {
        if (count - read < 2) return false;
        const size_t zeros = words[read];
        const size_t literals = words[read + 1];
        read += 2;
        if (zeros > kSynthWords - covered || literals > kSynthWords - covered - zeros || literals > count - read) {
            return false;
        }
        covered += zeros + literals;
        read += literals;
    }
    if (covered != kSynthWords) return false;
    next_ = words[0];
    now_ = static_cast<int32_t>(words[1]);
    words_.assign(words + 2, words + count);
    source_ = nullptr;
    return true;
}

}  // namespace doziveda
