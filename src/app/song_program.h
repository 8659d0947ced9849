// SongProgram: a copy of the program that carries one song of its own, as
// `doziveda export` writes it. The file is the program's ELF image, unchanged, then
// the song's title and image, then a 32-byte trailer:
//
//   offset  size  field
//        0     8  magic "DZVSONG\n"
//        8     4  format version, 1 (little-endian, as every field)
//       12     4  title length in bytes (UTF-8, at most kMaxTitleBytes)
//       16     8  image length in bytes (1 .. kMaxImageBytes)
//       24     4  CRC-32 (zlib's) of the title, the image and trailer bytes 8..23
//       28     4  zero
//
// The ELF image's own extent (the furthest of its headers, segments and sections)
// tells where the program ends, so a file with bytes after it is known to carry a
// song even when its end has been cut off: it is refused as damaged rather than
// played as the plain program. Stripping or otherwise rewriting the file drops the
// song.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doziveda {

struct SongProgram {
    static constexpr uint32_t kVersion = 1;
    static constexpr uint64_t kTrailerBytes = 32;
    static constexpr uint64_t kMaxTitleBytes = 4096;
    static constexpr uint64_t kMaxImageBytes = uint64_t(512) << 20;  // as for song files

    std::string title;
    std::vector<uint8_t> image;
};

// The song the program file at path carries: nullopt for a plain program (nothing
// after its ELF image, or a file that cannot be read or is no 64-bit ELF file).
// Throws CommandError with a one-line reason when bytes follow the ELF image but do
// not form an intact song (cut short, wrong checksum, impossible lengths).
std::optional<SongProgram> readSongProgram(const std::string& path);

// The bytes of a program file that plays song: the ELF image of the program at
// programPath (without any song that one carries), the song and its trailer.
// Throws CommandError when the program cannot be read or the song is out of range.
std::vector<uint8_t> makeSongProgram(const std::string& programPath, const SongProgram& song);

}  // namespace doziveda
