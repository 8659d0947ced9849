// Whether a song plays samples of the General MIDI collection, and whether the
// collection at hand is the one it was made with.
//
// A GM-sample oscillator names its sample by byte offset and length in the
// collection file, so the same song played with another collection plays other
// sounds. The compiler stamps the image with the collection it resolved the sample
// names in (its size and the CRC-32 of the first 4 MiB, the part the engine reads;
// song_metadata.h); players, info and exports compare that stamp with the
// collection they load.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "authoring/song_metadata.h"
#include "song/sample_bank.h"

namespace doziveda {

struct Synth;

inline constexpr uint64_t kGmCollectionReadBytes = GmCollection::kReadBytes;  // the part the engine reads

// The stamp of a collection from its first bytes (only the first 4 MiB count) and
// the file's size.
GmCollectionStamp stampGmCollection(std::span<const uint8_t> firstBytes, uint64_t fileBytes);
// The stamp of a file; nothing when it cannot be read.
std::optional<GmCollectionStamp> stampGmCollectionFile(const std::string& path);

// The oscillators that can sound a GM sample: enabled, with the GM waveform, in a
// patch that some octave of an enabled channel with voices plays.
int gmOscillatorsInUse(const Synth& synth);

struct GmCollectionCheck {
    enum class Verdict {
        NotUsed,       // no oscillator plays the collection
        NoCollection,  // it does, but no collection is loaded: those oscillators are silent
        NotRecorded,   // it does; the image does not say which collection it was made with
        Same,          // made with the collection in use
        Different,     // made with another collection: its GM samples will sound wrong
    };

    Verdict verdict = Verdict::NotUsed;
    int oscillators = 0;
    std::optional<GmCollectionStamp> madeWith;  // from the image
    std::optional<GmCollectionStamp> inUse;     // the collection loaded, if any

    bool usesCollection() const { return oscillators > 0; }
};

// synth: the loaded song; image: its bytes (for the stamp); inUse: the collection
// the song plays with, or nothing when none is loaded.
GmCollectionCheck checkGmCollection(const Synth& synth, std::span<const uint8_t> image,
                                    const std::optional<GmCollectionStamp>& inUse);

// "5,969,788 bytes, CRC-32 0x1234abcd".
std::string describeGmCollectionStamp(const GmCollectionStamp& stamp);

}  // namespace doziveda
