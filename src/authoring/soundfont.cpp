/*
 * Parses the RIFF structure of a SoundFont 2 file far enough to locate the sample data and read
 * the sample headers. A named sample is then turned into the byte range, loop and pitch values the
 * engine needs. Reading goes through SoundFontSource, a size plus a read callback, so one parser
 * serves both a file on disk (read) and bytes in memory (parse). parseSource walks the 'sfbk' form
 * and keeps the version from 'ifil', the position of the first 'smpl' chunk and a copy of the
 * first 'shdr' chunk. find() checks a sample's type and bounds against those stored offsets and
 * never reads sample data itself.
 */
#include "authoring/soundfont.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "authoring/rate_scale.h"
#include "authoring/text_format.h"

namespace doziveda {

namespace {

constexpr uint16_t kTypeCompressed = 0x0010;  // SoundFont 3: Ogg Vorbis data in 'smpl'
constexpr uint16_t kTypeRom = 0x8000;         // data lives in a synthesiser's ROM
constexpr int32_t kDefaultRootNote = 60;      // for unpitched samples (255) and other values above 127

// Little-endian, like every RIFF field: the bytes 34 12 give 0x1234.
uint16_t loadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Joins two little-endian halves, low half first.
uint32_t loadU32(const uint8_t* p) {
    return loadU16(p) | static_cast<uint32_t>(loadU16(p + 2)) << 16;
}

// A four-character code as text, with anything unprintable shown as '?'.
std::string fourCc(const uint8_t* p) {
    std::string id(4, '?');
    for (int i = 0; i < 4; ++i) {
        if (std::isprint(p[i])) id[static_cast<size_t>(i)] = static_cast<char>(p[i]);
    }
    return "'" + id + "'";
}

// Describes one RIFF chunk without its data, so chunks can be listed and checked before any body
// is copied.
struct Chunk {
    uint8_t id[4];
    uint64_t body;  // file offset of the chunk's data
    uint32_t size;  // bytes of data, the pad byte of an odd size excluded
};

}  // namespace

// The file's bytes, read where the parser asks.
struct SoundFontSource {
    // Total bytes available; readExactly checks every range against it before read is called.
    uint64_t size;
    // Copies n bytes from file offset at; only ever called for ranges inside size.
    std::function<bool(uint64_t at, uint8_t* dst, size_t n)> read;
};

namespace {

// Throws rather than returning false, and names the caller's label, the offset and the length. at
// is compared with size first, which keeps size - at from wrapping below zero.
void readExactly(const SoundFontSource& source, uint64_t at, uint8_t* dst, size_t n, const std::string& what) {
    // An empty read (an empty 'shdr' chunk reads into an empty buffer, whose data may
    // be null) copies nothing: memcpy must not be handed a null pointer even then.
    if (at > source.size || n > source.size - at || (n > 0 && !source.read(at, dst, n))) {
        throw SoundFontError(what + ": cannot read " + std::to_string(n) + " bytes at byte " + std::to_string(at));
    }
}

// The chunks from begin to end (a list's or the form's body). Every chunk must lie
// inside that span; the pad byte after an odd-sized last chunk may be missing.
std::vector<Chunk> chunksIn(const SoundFontSource& source, uint64_t begin, uint64_t end, const std::string& what,
                            const std::string& where) {
    std::vector<Chunk> chunks;
    uint64_t at = begin;
    // Each chunk is an 8-byte header (id, then a little-endian size) followed by its body. The
    // cursor skips the body plus a pad byte when the size is odd, so a 5-byte chunk at byte 12
    // moves it to 12 + 8 + 5 + 1 = 26. A missing final pad leaves at one past end, which still
    // ends the loop.
    while (at < end) {
        if (end - at < 8) {
            throw SoundFontError(what + ": " + std::to_string(end - at) + " stray bytes at byte " +
                                 std::to_string(at) + " in " + where);
        }
        uint8_t head[8];
        readExactly(source, at, head, 8, what);
        Chunk chunk;
        std::memcpy(chunk.id, head, 4);
        chunk.size = loadU32(head + 4);
        chunk.body = at + 8;
        // Compared as end minus body, which the 8-byte check above keeps non-negative, so a huge
        // claimed size cannot overflow an addition.
        if (chunk.size > end - chunk.body) {
            throw SoundFontError(what + ": chunk " + fourCc(head) + " at byte " + std::to_string(at) + " claims " +
                                 withCommas(chunk.size) + " bytes, but " + where + " has only " +
                                 withCommas(end - chunk.body) + " left");
        }
        chunks.push_back(chunk);
        at = chunk.body + chunk.size + (chunk.size & 1u);
    }
    return chunks;
}

bool isId(const uint8_t* id, const char* want) {
    return std::memcmp(id, want, 4) == 0;
}

// The list type of a LIST chunk, or an error when it has no room for one.
std::string listType(const SoundFontSource& source, const Chunk& list, const std::string& what, uint8_t type[4]) {
    // The first four body bytes are the list type, and callers start their sub-chunk walk after
    // them; list.body - 8 is where the LIST header began.
    if (list.size < 4) {
        throw SoundFontError(what + ": LIST chunk at byte " + std::to_string(list.body - 8) + " is " +
                             std::to_string(list.size) + " bytes, too short for its type");
    }
    readExactly(source, list.body, type, 4, what);
    return fourCc(type);
}

// A sample name fills a 20-byte field. The text stops at the first zero byte, or after 20 bytes
// when there is none, and trailing spaces are dropped, so "Piano   " reads as "Piano".
std::string nameOf(const uint8_t* field) {
    size_t n = 0;
    while (n < 20 && field[n] != 0) ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// Serves only the hint given when no exact match exists. Bytes pass through tolower as unsigned
// char, so values above 127 are valid arguments.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Delegates to rateScaleFor with this range's sample rate, root note and cents correction.
float GmSampleRange::rateScale() const {
    return rateScaleFor(double(sampleRate), rootNote, double(centsCorrection));
}

SoundFont SoundFont::read(const std::string& path) {
    // The stream is held by a shared_ptr, so the read callback copied into the source keeps it
    // open for as long as parsing needs it.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*file) throw SoundFontError(path + ": cannot open the file");
    // The size comes from seeking to the end; tellg returns -1 on failure, which the next line
    // rejects.
    file->seekg(0, std::ios::end);
    const std::streamoff size = file->tellg();
    if (size < 0) throw SoundFontError(path + ": cannot read the file");
    SoundFontSource source{static_cast<uint64_t>(size), [file](uint64_t at, uint8_t* dst, size_t n) {
                      // clear() resets the eof and fail flags a previous short read may have set;
                      // without it, the seek and the read would do nothing.
                      file->clear();
                      file->seekg(static_cast<std::streamoff>(at));
                      file->read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
                      // A short read returns false, which readExactly turns into an error.
                      return file->gcount() == static_cast<std::streamsize>(n);
                  }};
    return parseSource(source, path);
}

SoundFont SoundFont::parse(std::span<const uint8_t> bytes, const std::string& what) {
    // The span is a view, so the caller's bytes must outlive the parse. readExactly's bounds
    // checks are what keep memcpy inside them.
    SoundFontSource source{bytes.size(), [bytes](uint64_t at, uint8_t* dst, size_t n) {
                      std::memcpy(dst, bytes.data() + at, n);
                      return true;
                  }};
    return parseSource(source, what);
}

SoundFont SoundFont::parseSource(const SoundFontSource& source, const std::string& what) {
    uint8_t head[12];
    // The 12-byte header is 'RIFF', the form size, then 'sfbk'.
    if (source.size < 12) throw SoundFontError(what + ": not a SoundFont 2 file (too short for a RIFF header)");
    readExactly(source, 0, head, 12, what);
    if (!isId(head, "RIFF") || !isId(head + 8, "sfbk")) {
        throw SoundFontError(what + ": not a SoundFont 2 file (no RIFF 'sfbk' form)");
    }
    const uint32_t formSize = loadU32(head + 4);
    // The form size counts from byte 8 and includes the 4-byte 'sfbk', so it must be at least 4
    // and fit in what follows. A 1,000-byte file allows at most 992, and any bytes after the form
    // are ignored.
    if (formSize < 4 || formSize > source.size - 8) {
        throw SoundFontError(what + ": the RIFF form claims " + withCommas(formSize) + " bytes, but the file has " +
                             withCommas(source.size - 8) + " after its header");
    }

    SoundFont font;
    font.what_ = what;
    bool haveSmpl = false;
    bool haveShdr = false;
    std::vector<uint8_t> shdr;
    // Only LIST chunks at the top level matter; other chunks are stepped over by their sizes.
    // Sub-chunks start 4 bytes into each list body, after its type.
    for (const Chunk& list : chunksIn(source, 12, 8 + uint64_t(formSize), what, "the RIFF form")) {
        if (!isId(list.id, "LIST")) continue;
        uint8_t type[4];
        const std::string typeName = listType(source, list, what, type);
        const std::string where = "the " + typeName + " list";
        if (isId(type, "INFO")) {
            for (const Chunk& chunk : chunksIn(source, list.body + 4, list.body + list.size, what, where)) {
                // An 'ifil' chunk shorter than 4 bytes is ignored, and a later 'ifil' overwrites
                // an earlier one.
                if (isId(chunk.id, "ifil") && chunk.size >= 4) {
                    uint8_t version[4];
                    readExactly(source, chunk.body, version, 4, what);
                    font.versionMajor_ = loadU16(version);
                    font.versionMinor_ = loadU16(version + 2);
                }
            }
        } else if (isId(type, "sdta") && !haveSmpl) {
            for (const Chunk& chunk : chunksIn(source, list.body + 4, list.body + list.size, what, where)) {
                if (isId(chunk.id, "smpl") && !haveSmpl) {
                    // Only the first 'smpl' chunk counts. Its position and size are recorded, but
                    // its data is not read here; once it is found, later 'sdta' lists are skipped
                    // whole.
                    font.smplOffset_ = chunk.body;
                    font.smplBytes_ = chunk.size;
                    haveSmpl = true;
                }
            }
        } else if (isId(type, "pdta") && !haveShdr) {
            for (const Chunk& chunk : chunksIn(source, list.body + 4, list.body + list.size, what, where)) {
                if (isId(chunk.id, "shdr") && !haveShdr) {
                    // Both size checks come before the buffer is resized, so a huge claimed chunk
                    // cannot cause a huge allocation. Later 'pdta' lists are skipped once a 'shdr'
                    // is read.
                    if (chunk.size > kMaxSampleHeaders * kSampleHeaderBytes) {
                        throw SoundFontError(what + ": the 'shdr' chunk holds " +
                                             withCommas(chunk.size / kSampleHeaderBytes) +
                                             " sample headers, more than the 65,536 a SoundFont can address");
                    }
                    if (chunk.size % kSampleHeaderBytes != 0) {
                        throw SoundFontError(what + ": the 'shdr' chunk is " + withCommas(chunk.size) +
                                             " bytes, not a whole number of 46-byte sample headers");
                    }
                    shdr.resize(chunk.size);
                    readExactly(source, chunk.body, shdr.data(), shdr.size(), what);
                    haveShdr = true;
                }
            }
        }
    }
    // Checked only after the whole form is walked, so the last 'ifil' seen decides.
    if (font.versionMajor_ >= 3) {
        throw SoundFontError(what + ": a SoundFont " + std::to_string(font.versionMajor_) +
                             " file (compressed samples); the engine plays 16-bit samples from SoundFont 2 files");
    }
    if (!haveSmpl) throw SoundFontError(what + ": no sample data (no 'smpl' chunk in an 'sdta' list)");
    if (!haveShdr) throw SoundFontError(what + ": no sample headers (no 'shdr' chunk in a 'pdta' list)");

    const size_t count = shdr.size() / kSampleHeaderBytes;
    font.samples_.reserve(count);
    // Each record follows the SoundFont 2 sample header layout. It holds a 20-byte name and five
    // 32-bit fields (start, end, loop start, loop end, rate). Then come the original pitch byte,
    // the signed cents correction, the 16-bit link and the 16-bit type.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &shdr[i * kSampleHeaderBytes];
        SoundFontSample sample;
        sample.name = nameOf(p);
        sample.start = loadU32(p + 20);
        sample.end = loadU32(p + 24);
        sample.startLoop = loadU32(p + 28);
        sample.endLoop = loadU32(p + 32);
        sample.sampleRate = loadU32(p + 36);
        sample.originalPitch = p[40];
        sample.pitchCorrection = static_cast<int8_t>(p[41]);
        sample.sampleLink = loadU16(p + 42);
        sample.sampleType = loadU16(p + 44);
        font.samples_.push_back(std::move(sample));
    }
    // The terminal record closes the list; it names no sample.
    if (!font.samples_.empty() && font.samples_.back().name == "EOS") font.samples_.pop_back();
    return font;
}

// Uses the first sample with exactly this name and counts every sample sharing it in
// sameNameCount, so a caller can tell when a name is ambiguous.
GmSampleRange SoundFont::find(std::string_view name) const {
    const std::string quoted = "\"" + std::string(name) + "\"";
    const SoundFontSample* first = nullptr;
    GmSampleRange range;
    range.sameNameCount = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (samples_[i].name != name) continue;
        if (first == nullptr) {
            first = &samples_[i];
            range.index = static_cast<uint32_t>(i);
        }
        ++range.sameNameCount;
    }
    if (first == nullptr) {
        // When nothing matches exactly, the first case-insensitive match is offered in the
        // message, for instance when "piano" is asked for and the file has "Piano".
        std::string hint;
        for (const SoundFontSample& sample : samples_) {
            if (equalsIgnoringCase(sample.name, name)) {
                hint = " (there is \"" + sample.name + "\"; names are case-sensitive)";
                break;
            }
        }
        throw SoundFontError(what_ + ": no sample named " + quoted + hint);
    }
    const SoundFontSample& s = *first;
    const std::string sample = what_ + ": sample " + quoted;
    // Type bits are tested as flags, so a ROM or compressed bit rejects the sample whatever other
    // bits are set.
    if (s.sampleType & kTypeRom) throw SoundFontError(sample + " is a ROM sample; its data is not in the file");
    if (s.sampleType & kTypeCompressed) throw SoundFontError(sample + " is compressed; the engine plays 16-bit data");
    if (s.end <= s.start) {
        throw SoundFontError(sample + " has no data (start " + std::to_string(s.start) + ", end " +
                             std::to_string(s.end) + ")");
    }
    // start and end count 16-bit sample points, so the byte count is twice the points; widening to
    // 64 bits keeps the doubling from overflowing.
    const uint64_t dataEnd = 2 * uint64_t(s.end);
    if (dataEnd > smplBytes_) {
        throw SoundFontError(sample + " ends at sample point " + withCommas(s.end) + ", beyond the " +
                             withCommas(smplBytes_ / 2) + " points of the sample data");
    }
    // Example: sample data at byte 100 with start 10 and end 50 gives offset 120 and a length of
    // 80 bytes.
    const uint64_t offset = smplOffset_ + 2 * uint64_t(s.start);
    const uint64_t length = 2 * uint64_t(s.end - s.start);
    // The range must end within the first kEngineReadBytes bytes of the file, the limit the
    // message names as what the engine reads.
    if (offset + length > kEngineReadBytes) {
        throw SoundFontError(sample + " lies at bytes " + withCommas(offset) + " to " + withCommas(offset + length) +
                             " of the file, beyond the first " + withCommas(kEngineReadBytes) +
                             " bytes that the engine reads");
    }
    range.name = s.name;
    range.offset = static_cast<uint32_t>(offset);
    range.length = static_cast<uint32_t>(length);
    // A loop is kept only when it is non-empty and lies inside the sample. Its bounds become
    // sample points counted from the sample's start, so loop 20 to 40 in a sample starting at 10
    // becomes 10 to 30. Otherwise the loop fields keep the values GmSampleRange gave them.
    if (s.startLoop >= s.start && s.startLoop < s.endLoop && s.endLoop <= s.end) {
        range.hasLoop = true;
        range.loopStart = static_cast<int32_t>(s.startLoop - s.start);
        range.loopEnd = static_cast<int32_t>(s.endLoop - s.start);
    }
    range.sampleRate = s.sampleRate;
    // Pitches above 127, including 255 for unpitched samples, fall back to note 60.
    range.rootNote = s.originalPitch <= 127 ? s.originalPitch : kDefaultRootNote;
    range.centsCorrection = s.pitchCorrection;
    return range;
}

}  // namespace doziveda
