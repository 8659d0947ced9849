// SoundFont: the sample headers of a SoundFont 2 file, and the byte range of one
// sample's 16-bit data in the file, which is what a GM-sample oscillator names
// (gmSampleOffset, gmSampleLength).
//
// A SoundFont 2 file is a RIFF form 'sfbk' holding three lists: 'INFO' (version
// 'ifil' among others), 'sdta' with the 'smpl' chunk of 16-bit little-endian mono
// samples, and 'pdta' whose 'shdr' chunk holds 46-byte sample headers: name[20],
// start, end, startLoop, endLoop (sample points from the start of 'smpl', end and
// endLoop exclusive), sampleRate (u32), originalPitch (u8, MIDI note), pitchCorrection
// (s8, cents), sampleLink (u16), sampleType (u16); the last header is the terminal
// "EOS" record. Only the chunk headers and 'shdr' are read, never the sample data,
// and every chunk must lie inside its parent and the file.
//
// The engine reads only the first 4 MiB of the collection file, so a sample is
// usable only when its whole byte range lies there.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "song/sample_bank.h"

namespace doziveda {

struct SoundFontSource;  // the file's bytes, as the parser reads them

class SoundFontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One 'shdr' record as the file gives it.
struct SoundFontSample {
    std::string name;  // up to the first NUL, trailing spaces removed
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t startLoop = 0;
    uint32_t endLoop = 0;
    uint32_t sampleRate = 0;
    uint8_t originalPitch = 0;
    int8_t pitchCorrection = 0;
    uint16_t sampleLink = 0;
    uint16_t sampleType = 0;
};

// A sample resolved for a GM-sample oscillator.
struct GmSampleRange {
    std::string name;
    uint32_t index = 0;   // position among the file's sample headers
    uint32_t offset = 0;  // gmSampleOffset: bytes from the start of the file
    uint32_t length = 0;  // gmSampleLength: bytes, two per sample
    // Loop in samples from the sample's first (loopEnd exclusive, as SamplePlayer
    // loops); both 0 and hasLoop false when the file's loop does not lie inside the
    // sample.
    bool hasLoop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    uint32_t sampleRate = 0;      // Hz
    int32_t rootNote = 60;        // originalPitch; 60 where the file says unpitched (255) or gives no note
    int32_t centsCorrection = 0;  // pitchCorrection
    // How many sample headers carry this name; above 1 the first was taken.
    uint32_t sameNameCount = 1;

    uint32_t samples() const { return length / 2; }
    // The SamplePlayer rateScale that plays the sample at its own pitch at rootNote.
    float rateScale() const;
};

class SoundFont {
public:
    static constexpr uint64_t kEngineReadBytes = GmCollection::kReadBytes;  // the part the engine reads
    static constexpr uint32_t kSampleHeaderBytes = 46;
    // Instruments name samples by a 16-bit index, so no more headers are usable;
    // the 'shdr' chunk is refused beyond them (3 MiB) before it is read.
    static constexpr uint32_t kMaxSampleHeaders = 65536;

    // Reads the headers of a file. Throws SoundFontError, the message starting with
    // the path, for a file that cannot be read or is not a well-formed SoundFont 2.
    static SoundFont read(const std::string& path);
    // The same for a file image in memory; `what` names it in messages.
    static SoundFont parse(std::span<const uint8_t> bytes, const std::string& what = "SoundFont");

    // Every sample header except the terminal one, in file order.
    const std::vector<SoundFontSample>& samples() const { return samples_; }
    // Where the 'smpl' data lies in the file.
    uint64_t sampleDataOffset() const { return smplOffset_; }
    uint64_t sampleDataBytes() const { return smplBytes_; }
    uint16_t versionMajor() const { return versionMajor_; }
    uint16_t versionMinor() const { return versionMinor_; }

    // Resolves a sample name (exact, case-sensitive) to its byte range. Throws
    // SoundFontError when no header has the name, when the sample's data is not in
    // the file (ROM or compressed samples), when its range is empty, reversed or
    // outside 'smpl', and when it reaches beyond the first 4 MiB of the file.
    GmSampleRange find(std::string_view name) const;

private:
    static SoundFont parseSource(const SoundFontSource& source, const std::string& what);

    std::string what_;
    std::vector<SoundFontSample> samples_;
    uint64_t smplOffset_ = 0;
    uint64_t smplBytes_ = 0;
    uint16_t versionMajor_ = 0;
    uint16_t versionMinor_ = 0;
};

}  // namespace doziveda
