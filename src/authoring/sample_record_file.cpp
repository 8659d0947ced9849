/*
 * Packs one sample record into a RIFF WAVE file and takes it back out. wrapSampleRecord writes the
 * 12-byte RIFF/WAVE preamble, then a `fmt ` chunk and a `data` chunk, and finally fills in the
 * RIFF size. unwrapSampleRecord walks the chunks of the file to recover those two bodies.
 * readSampleRecordFile loads a whole file under a size cap and passes it to unwrapSampleRecord.
 * All integers are little-endian, and failures throw std::runtime_error.
 */
#include "authoring/sample_record_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace doziveda {

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t(64) << 20;

// Appends value as four little-endian bytes, so 16 becomes 10 00 00 00.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The stored length leaves out the pad byte, so a 3-byte body takes 4 + 4 + 3 + 1 = 12 bytes.
void putChunk(std::vector<uint8_t>& out, const char* id, std::span<const uint8_t> body) {
    out.insert(out.end(), id, id + 4);
    putU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out.push_back(0);
}

// Inverse of putU32; the caller must make sure four bytes are readable at p.
uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> wrapSampleRecord(std::span<const uint8_t> header, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(20 + header.size() + data.size() + 2);
    out.resize(12);
    std::memcpy(out.data(), "RIFF\0\0\0\0WAVE", 12);  // the RIFF size is filled in below
    putChunk(out, "fmt ", header);
    putChunk(out, "data", data);
    // Counts every byte after the size field: a 16-byte header and 100 bytes of data give 12 + 24
    // + 108 = 144 bytes, so riffSize is 136.
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    return out;
}

SampleRecordBytes unwrapSampleRecord(std::span<const uint8_t> file, const std::string& what) {
    auto fail = [&](const std::string& why) -> void { throw std::runtime_error(what + ": " + why); };
    // The size field at offset 4 is not checked here.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        fail("not a RIFF WAVE file");
    }
    // The RIFF size may be wrong in files from careless writers; the chunks are
    // read up to the end of the file either way.
    SampleRecordBytes record;
    bool haveFormat = false;
    bool haveData = false;
    size_t at = 12;
    // The walk stops once both chunks are found, or when fewer than 8 bytes are left for a chunk
    // header.
    while (at + 8 <= file.size() && !(haveFormat && haveData)) {
        const uint8_t* id = file.data() + at;
        // Held in 64 bits so that body + size cannot wrap where size_t is 32 bits.
        const uint64_t size = loadU32(file.data() + at + 4);
        const size_t body = at + 8;
        if (body + size > file.size()) {
            fail("chunk '" + std::string(reinterpret_cast<const char*>(id), 4) + "' at byte " + std::to_string(at) +
                 " runs past the end of the file");
        }
        const auto bytes = file.subspan(body, static_cast<size_t>(size));
        // Only the first chunk of each kind is kept; a later duplicate is skipped like any other
        // chunk.
        if (!haveFormat && std::memcmp(id, "fmt ", 4) == 0) {
            record.header.assign(bytes.begin(), bytes.end());
            haveFormat = true;
        } else if (!haveData && std::memcmp(id, "data", 4) == 0) {
            record.data.assign(bytes.begin(), bytes.end());
            haveData = true;
        }
        // Steps over the pad byte after an odd body: at 12 with size 3, the next chunk starts at
        // 20 + 3 + 1 = 24.
        at = body + static_cast<size_t>(size) + static_cast<size_t>(size % 2);
    }
    if (!haveFormat) fail("no 'fmt ' chunk");
    if (!haveData) fail("no 'data' chunk");
    return record;
}

SampleRecordBytes readSampleRecordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error(path + ": cannot open the file");
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error(path + ": cannot read the file");
    if (static_cast<uint64_t>(size) > kMaxFileBytes) throw std::runtime_error(path + ": larger than 64 MiB");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw std::runtime_error(path + ": cannot read the file");
    }
    return unwrapSampleRecord(bytes, path);
}

}  // namespace doziveda
