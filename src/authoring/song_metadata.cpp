/*
 * Writes and reads the song metadata stream: the magic, then records of a tag, a 16-bit length and
 * a payload. songTextProblem checks the title and author on both paths. Encoding refuses bad text
 * with std::invalid_argument, while decoding drops anything malformed and keeps what it could
 * read. readSongMetadata finds the stream through the image's directory before decoding it, and
 * songDisplayName turns the result into the name a player shows.
 */
#include "authoring/song_metadata.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "song/stream_table.h"

namespace doziveda {

namespace {

constexpr uint8_t kMagic[4] = {'D', 'Z', 'M', 'D'};
constexpr uint8_t kTagTitle = 1;
constexpr uint8_t kTagAuthor = 2;
constexpr uint8_t kTagGmCollection = 3;
constexpr uint16_t kGmCollectionBytes = 12;

// Little-endian: bytes 01 00 00 00 read as 1.
uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The length goes in two little-endian bytes; every call in this file passes at most 256 bytes, so
// it always fits.
void putRecord(std::vector<uint8_t>& out, uint8_t tag, const uint8_t* data, size_t bytes) {
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(bytes));
    out.push_back(static_cast<uint8_t>(bytes >> 8));
    out.insert(out.end(), data, data + bytes);
}

// The next code point of UTF-8 text at i, advancing i; -1 for a malformed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
int32_t nextCodePoint(std::string_view text, size_t& i) {
    // The caller keeps i below text.size(). Worked: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9; C0 80
    // decodes to 0, below the 0x80 least for two bytes, so it is refused as overlong.
    const uint8_t lead = static_cast<uint8_t>(text[i++]);
    if (lead < 0x80) return lead;
    int more = 0;
    int32_t code = 0;
    int32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return -1;
        code = code << 6 | (static_cast<uint8_t>(text[i++]) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    return code;
}

std::string readText(const uint8_t* data, size_t bytes) {
    std::string text(reinterpret_cast<const char*>(data), bytes);
    // Text that fails the checks reads as empty, which SongMetadata treats as absent.
    return songTextProblem(text).empty() ? text : std::string();
}

}  // namespace

std::string songTextProblem(std::string_view text) {
    // Length is checked in bytes before decoding, so a 300-byte text is refused without scanning
    // it; only the first problem found is reported.
    if (text.size() > SongMetadata::kMaxTextBytes) {
        return "is " + std::to_string(text.size()) + " bytes long, more than " +
               std::to_string(SongMetadata::kMaxTextBytes);
    }
    for (size_t i = 0; i < text.size();) {
        const int32_t code = nextCodePoint(text, i);
        if (code < 0) return "is not valid UTF-8";
        // C0 controls, DEL and the C1 controls: a name is one line and printed as is.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return "holds a control character (a name is one line)";
    }
    return {};
}

std::vector<uint8_t> encodeSongMetadata(const SongMetadata& metadata) {
    std::vector<uint8_t> out;
    // Empty metadata writes no stream at all, not even the magic.
    if (metadata.empty()) return out;
    out.assign(kMagic, kMagic + 4);
    const std::pair<uint8_t, const std::string*> texts[] = {{kTagTitle, &metadata.title},
                                                            {kTagAuthor, &metadata.author}};
    for (const auto& [tag, text] : texts) {
        if (text->empty()) continue;
        const std::string problem = songTextProblem(*text);
        if (!problem.empty()) {
            throw std::invalid_argument(std::string(tag == kTagTitle ? "the title " : "the author ") + problem);
        }
        putRecord(out, tag, reinterpret_cast<const uint8_t*>(text->data()), text->size());
    }
    if (metadata.gmCollection) {
        uint8_t stamp[kGmCollectionBytes];
        // The size goes out low byte first in 8 bytes, then the CRC in 4: fileBytes 0x0102 puts
        // 0x02 in stamp[0] and 0x01 in stamp[1].
        for (int i = 0; i < 8; ++i) stamp[i] = static_cast<uint8_t>(metadata.gmCollection->fileBytes >> (8 * i));
        for (int i = 0; i < 4; ++i) stamp[8 + i] = static_cast<uint8_t>(metadata.gmCollection->crc32 >> (8 * i));
        putRecord(out, kTagGmCollection, stamp, sizeof stamp);
    }
    return out;
}

SongMetadata decodeSongMetadata(std::span<const uint8_t> stream) {
    SongMetadata metadata;
    if (stream.size() < 4 || !std::equal(kMagic, kMagic + 4, stream.begin())) return metadata;
    bool seen[256] = {};
    size_t at = 4;
    // A record header needs three bytes; fewer trailing bytes end the loop quietly.
    while (stream.size() - at >= 3) {
        const uint8_t tag = stream[at];
        const size_t bytes = static_cast<size_t>(stream[at + 1]) | static_cast<size_t>(stream[at + 2]) << 8;
        at += 3;
        // A length past the stream's end stops decoding; records already read are kept.
        if (bytes > stream.size() - at) break;
        const uint8_t* data = stream.data() + at;
        at += bytes;
        // The tag is marked seen even when its payload is then dropped (bad text, a collection
        // record of the wrong length), so a later record with the same tag never replaces it.
        if (seen[tag]) continue;
        seen[tag] = true;
        if (tag == kTagTitle) {
            metadata.title = readText(data, bytes);
        } else if (tag == kTagAuthor) {
            metadata.author = readText(data, bytes);
        } else if (tag == kTagGmCollection && bytes == kGmCollectionBytes) {
            GmCollectionStamp stamp;
            stamp.fileBytes = static_cast<uint64_t>(loadU32(data)) | static_cast<uint64_t>(loadU32(data + 4)) << 32;
            stamp.crc32 = loadU32(data + 8);
            metadata.gmCollection = stamp;
        }
    }
    return metadata;
}

SongMetadata readSongMetadata(std::span<const uint8_t> image) {
    if (image.size() < StreamTable::kDirectoryBytes) return {};
    // The directory holds one 32-bit little-endian length per stream, at four bytes times the
    // stream's number.
    const uint64_t length = loadU32(image.data() + 4 * kStreamSongMetadata);
    // A length beyond the bytes after the directory yields empty metadata rather than a read past
    // the image.
    if (length > image.size() - StreamTable::kDirectoryBytes) return {};
    // The metadata stream is the first after the directory.
    return decodeSongMetadata(image.subspan(StreamTable::kDirectoryBytes, static_cast<size_t>(length)));
}

std::string songDisplayName(const SongMetadata& metadata, const std::string& fileName) {
    // With only an author, the file name stands in for the title, giving "FILE by AUTHOR"; with
    // neither, the file name alone.
    const std::string& title = metadata.title.empty() ? fileName : metadata.title;
    if (metadata.author.empty()) return title;
    return title + " by " + metadata.author;
}

}  // namespace doziveda
