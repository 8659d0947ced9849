// SongMetadata: what a song image says about itself that the engine never reads:
// its title and author, and the General MIDI collection it was made with.
//
// It lives in stream 0 of the image, one of the streams 0 to 58 that the loader
// skips, so it changes nothing that plays. The stream holds the four bytes "DZMD"
// and then records, each a tag byte, a 16-bit little-endian length and that many
// bytes:
//   tag 1  title   UTF-8, 1 to 256 bytes, no control characters
//   tag 2  author  the same
//   tag 3  the General MIDI collection: the file's size in bytes (u64 LE) and the
//          CRC-32 of its first min(size, 4 MiB) bytes, the part the engine reads
//          (u32 LE); 12 bytes
// Records of other tags are skipped, so that later ones can be added.
//
// An image is untrusted: reading never throws. A stream without the magic, a record
// that runs past the stream, a text that is not valid UTF-8, too long or holds a
// control character, a collection record of the wrong length, each reads as absent
// (the records before a broken one are kept; of two records with one tag the first
// counts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doziveda {

struct GmCollectionStamp {
    uint64_t fileBytes = 0;  // the whole file
    uint32_t crc32 = 0;      // of its first min(fileBytes, 4 MiB) bytes

    bool operator==(const GmCollectionStamp&) const = default;
};

struct SongMetadata {
    static constexpr size_t kMaxTextBytes = 256;

    std::string title;   // empty: none
    std::string author;  // empty: none
    std::optional<GmCollectionStamp> gmCollection;

    bool empty() const { return title.empty() && author.empty() && !gmCollection; }
};

// Why text cannot be a title or author ("is 300 bytes long, more than 256"), or an
// empty string when it can. Empty text can (it is left out).
std::string songTextProblem(std::string_view text);

// The stream's bytes; an empty vector for empty metadata. Texts must pass
// songTextProblem (std::invalid_argument otherwise).
std::vector<uint8_t> encodeSongMetadata(const SongMetadata& metadata);

// The metadata in the stream's bytes, or in a whole image's stream 0.
SongMetadata decodeSongMetadata(std::span<const uint8_t> stream);
SongMetadata readSongMetadata(std::span<const uint8_t> image);

// How a player names the song: "TITLE by AUTHOR", the title alone, or fileName (in
// place of the title when only the author is known).
std::string songDisplayName(const SongMetadata& metadata, const std::string& fileName);

}  // namespace doziveda
