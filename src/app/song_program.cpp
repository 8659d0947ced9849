/*
 * Finds where a program's ELF image ends, and reads or writes the song appended after it.
 * elfExtent walks the ELF header and its program and section header tables to find the furthest
 * byte they cover. readSongProgram treats the bytes past that point as title, image and a 32-byte
 * trailer. makeSongProgram copies only that extent of a program, then appends a new title, image
 * and trailer. Both use readAt for positioned reads, and both lay out the trailer with the
 * little-endian load and store helpers, so the file reads the same on any host.
 */
#include "app/song_program.h"

#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>

#include "loading/command_error.h"

namespace doziveda {

namespace {

constexpr char kMagic[8] = {'D', 'Z', 'V', 'S', 'O', 'N', 'G', '\n'};
// Section headers beyond this many are not looked at; a linked program has a few dozen.
constexpr uint64_t kMaxSections = 4096;
// Caps the program header count, so a corrupt header cannot make elfExtent allocate a huge table.
constexpr uint64_t kMaxSegments = 256;

// Builds the value byte by byte, so the trailer's little-endian fields read the same on a
// big-endian host.
uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t loadLe64(const uint8_t* p) {
    return uint64_t(loadLe32(p)) | uint64_t(loadLe32(p + 4)) << 32;
}

void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void storeLe64(uint8_t* p, uint64_t v) {
    storeLe32(p, static_cast<uint32_t>(v));
    storeLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// offset + count * size, or the largest value when that overflows.
uint64_t endOf(uint64_t offset, uint64_t count, uint64_t size) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Saturating at the maximum makes any overflowing part look larger than the file, so callers
    // refuse it. Example: offset 64, count 3 and size 56 give 232, while count 2^62 with size 8
    // returns the maximum.
    if (size != 0 && count > kMax / size) return kMax;
    const uint64_t bytes = count * size;
    return offset > kMax - bytes ? kMax : offset + bytes;
}

bool readAt(std::ifstream& file, uint64_t offset, void* out, uint64_t bytes) {
    // An earlier short read leaves failbit set, which would make this seek and read fail; clearing
    // it first lets each call stand alone.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    return file.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes)) && uint64_t(file.gcount()) == bytes;
}

// The number of bytes the ELF file at the start of file occupies: the furthest end
// of its file header, program and section header tables, segments and sections.
// 0 when it is not a 64-bit ELF file of this machine's byte order, or when a part
// lies beyond fileSize.
uint64_t elfExtent(std::ifstream& file, uint64_t fileSize) {
    Elf64_Ehdr header;
    // The header is read straight into the native struct, which is why its class and byte order
    // must match this machine below.
    if (fileSize < sizeof header || !readAt(file, 0, &header, sizeof header)) return 0;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return 0;
    const unsigned char order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != order) return 0;
    uint64_t extent = sizeof header;
    if (header.e_phnum > 0) {
        if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMaxSegments) return 0;
        extent = std::max(extent, endOf(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)));
        // This is checked before the table is allocated and read, so the table's bytes lie inside
        // the file.
        if (extent > fileSize) return 0;
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        if (!readAt(file, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return 0;
        // Segment ends are not checked one by one; the final comparison refuses the file when any
        // of them lies past its end.
        for (const Elf64_Phdr& segment : segments)
            extent = std::max(extent, endOf(segment.p_offset, 1, segment.p_filesz));
    }
    if (header.e_shnum > 0) {
        if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum > kMaxSections) return 0;
        extent = std::max(extent, endOf(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr)));
        if (extent > fileSize) return 0;
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        if (!readAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return 0;
        for (const Elf64_Shdr& section : sections) {
            // SHT_NOBITS sections take no bytes in the file, so counting their size would
            // overstate the extent.
            if (section.sh_type != SHT_NOBITS) extent = std::max(extent, endOf(section.sh_offset, 1, section.sh_size));
        }
    }
    return extent <= fileSize ? extent : 0;
}

// A negative tellg counts as an empty file, which elfExtent then refuses as too small for a
// header.
uint64_t fileSizeOf(std::ifstream& file) {
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

uint32_t checksum(const std::string& title, const std::vector<uint8_t>& image, const uint8_t* trailer) {
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(title.data()), title.size());
    crc = crc32_z(crc, image.data(), image.size());
    // Only trailer bytes 8..23 are covered: the version and the two lengths. The checksum field
    // and the zero tail stay out of it.
    crc = crc32_z(crc, trailer + 8, 16);
    return static_cast<uint32_t>(crc);
}

[[noreturn]] void damaged(const std::string& reason) {
    throw CommandError("the song this program carries is damaged (" + reason + "); export it again");
}

}  // namespace

std::optional<SongProgram> readSongProgram(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const uint64_t size = fileSizeOf(file);
    const uint64_t program = elfExtent(file, size);
    // 0 means no ELF image of this machine's kind, and equal sizes mean nothing follows the image;
    // both are plain programs, not errors.
    if (program == 0 || program == size) return std::nullopt;

    const uint64_t carried = size - program;
    // From here on bytes do follow the ELF image, so every problem is reported as damage instead
    // of as a plain program.
    if (carried < SongProgram::kTrailerBytes) damaged("cut short");
    uint8_t trailer[SongProgram::kTrailerBytes];
    if (!readAt(file, size - sizeof trailer, trailer, sizeof trailer)) damaged("unreadable");
    if (std::memcmp(trailer, kMagic, sizeof kMagic) != 0) damaged("cut short: no trailer at its end");
    if (loadLe32(trailer + 8) != SongProgram::kVersion) damaged("unknown format version");
    const uint64_t titleBytes = loadLe32(trailer + 12);
    const uint64_t imageBytes = loadLe64(trailer + 16);
    if (titleBytes > SongProgram::kMaxTitleBytes || imageBytes == 0 || imageBytes > SongProgram::kMaxImageBytes) {
        damaged("impossible lengths");
    }
    // The limits checked above keep this sum far from overflow. Example: size 1000 and extent 900
    // leave 100 carried bytes, which a 10-byte title, a 58-byte image and the 32-byte trailer
    // match.
    if (titleBytes + imageBytes + SongProgram::kTrailerBytes != carried) damaged("lengths do not match its size");

    SongProgram song;
    song.title.resize(titleBytes);
    song.image.resize(imageBytes);
    // The title is read right after the ELF image and the image right after the title, the order
    // makeSongProgram writes them in.
    if ((titleBytes > 0 && !readAt(file, program, song.title.data(), titleBytes)) ||
        !readAt(file, program + titleBytes, song.image.data(), imageBytes)) {
        damaged("unreadable");
    }
    if (checksum(song.title, song.image, trailer) != loadLe32(trailer + 24)) damaged("checksum mismatch");
    return song;
}

std::vector<uint8_t> makeSongProgram(const std::string& programPath, const SongProgram& song) {
    if (song.title.size() > SongProgram::kMaxTitleBytes) {
        throw CommandError("the title is longer than " + std::to_string(SongProgram::kMaxTitleBytes) + " bytes");
    }
    if (song.image.empty() || song.image.size() > SongProgram::kMaxImageBytes) {
        throw CommandError("the song image must hold 1 byte to 512 MiB");
    }
    std::ifstream file(programPath, std::ios::binary);
    if (!file) throw CommandError("cannot read the program '" + programPath + "'");
    // Copying only the ELF extent leaves out any song the source program already carries, so
    // exporting again replaces it instead of stacking a second one.
    const uint64_t program = elfExtent(file, fileSizeOf(file));
    if (program == 0) throw CommandError("the program '" + programPath + "' is not an ELF file this build can copy");

    std::vector<uint8_t> bytes(program);
    if (!readAt(file, 0, bytes.data(), program)) throw CommandError("cannot read the program '" + programPath + "'");
    bytes.insert(bytes.end(), song.title.begin(), song.title.end());
    bytes.insert(bytes.end(), song.image.begin(), song.image.end());
    uint8_t trailer[SongProgram::kTrailerBytes] = {};
    std::memcpy(trailer, kMagic, sizeof kMagic);
    storeLe32(trailer + 8, SongProgram::kVersion);
    // The cast loses no bits, since the title length was checked against kMaxTitleBytes above.
    storeLe32(trailer + 12, static_cast<uint32_t>(song.title.size()));
    storeLe64(trailer + 16, song.image.size());
    // The version and lengths are stored before this call because the checksum covers trailer
    // bytes 8..23; bytes 28..31 stay zero from the initialiser.
    storeLe32(trailer + 24, checksum(song.title, song.image, trailer));
    bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
    return bytes;
}

}  // namespace doziveda
