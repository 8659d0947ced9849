// Song metadata: the title, author and General MIDI collection a song image keeps in
// stream 0, written by the compiler, read back from untrusted bytes, given back by
// the decompiler, and never heard by the loader.
#include "authoring/song_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/song_decompiler.h"
#include "song/stream_table.h"
#include "song_text_fixture.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

// Copies the characters as raw bytes, so multi-byte UTF-8 and control bytes pass through
// unchanged.
std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A stream: the magic, then records of tag, 16-bit length and the given bytes.
std::vector<uint8_t> stream(std::initializer_list<std::pair<uint8_t, std::string>> records) {
    // For example, {1, "Song"} appends 01 04 00 and then the four letters. The length is
    // little-endian and keeps only its low 16 bits.
    std::vector<uint8_t> out = bytes("DZMD");
    for (const auto& [tag, data] : records) {
        out.push_back(tag);
        out.push_back(static_cast<uint8_t>(data.size()));
        out.push_back(static_cast<uint8_t>(data.size() >> 8));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// The title mixes quotes, a backslash and non-ASCII UTF-8, and the author is exactly kMaxTextBytes
// long; both must come back whole.
TEST(SongMetadataTest, EncodesAndDecodesEveryField) {
    SongMetadata metadata;
    metadata.title = "Nöël \"live\" \\ 東京";
    metadata.author = std::string(SongMetadata::kMaxTextBytes, 'a');
    metadata.gmCollection = GmCollectionStamp{5969788, 0xDEADBEEF};
    const SongMetadata back = decodeSongMetadata(encodeSongMetadata(metadata));
    EXPECT_EQ(back.title, metadata.title);
    EXPECT_EQ(back.author, metadata.author);
    ASSERT_TRUE(back.gmCollection);
    EXPECT_EQ(*back.gmCollection, *metadata.gmCollection);
    // Metadata with no fields encodes to no bytes at all.
    EXPECT_TRUE(encodeSongMetadata(SongMetadata{}).empty());
}

// Each malformed stream must decode without an error and keep only the fields that are valid on
// their own, as each case lists.
TEST(SongMetadataTest, HostileStreamsReadAsAbsentFields) {
    const std::string twelve(12, '\x01');
    const struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::string title;  // what is read
        std::string author;
        bool gm;
    } cases[] = {
        {"empty", {}, "", "", false},
        {"no magic", bytes("XXXX\x01\x02\x00Hi"), "", "", false},
        {"magic alone", bytes("DZMD"), "", "", false},
        {"plain", stream({{1, "Song"}, {2, "Me"}}), "Song", "Me", false},
        {"record past the end keeps those before",
         [] {
             // In the last record, the tag, two length bytes and "Me" take the final five bytes,
             // so size - 4 is the low length byte.
             auto s = stream({{1, "Song"}, {2, "Me"}});
             s[s.size() - 4] = 200;  // the author claims 200 bytes
             return s;
         }(),
         "Song", "", false},
        {"cut in a record header",
         [] {
             auto s = stream({{1, "Song"}});
             // A lone tag byte with no length after it.
             s.push_back(2);
             return s;
         }(),
         "Song", "", false},
        {"unknown tags are skipped", stream({{9, "future"}, {1, "Song"}}), "Song", "", false},
        {"the first of two titles counts", stream({{1, "First"}, {1, "Second"}}), "First", "", false},
        {"too long", stream({{1, std::string(257, 'x')}, {2, "Me"}}), "", "Me", false},
        {"escape sequence", stream({{1, "\x1b[2J"}}), "", "", false},
        {"newline", stream({{1, "two\nlines"}}), "", "", false},
        {"DEL", stream({{1, "a\x7f"}}), "", "", false},
        {"C1 control", stream({{1, "a\xc2\x85"}}), "", "", false},
        {"lone continuation byte", stream({{1, "a\x80"}}), "", "", false},
        {"overlong slash", stream({{1, "\xc0\xaf"}}), "", "", false},
        {"surrogate", stream({{1, "\xed\xa0\x80"}}), "", "", false},
        {"beyond U+10FFFF", stream({{1, "\xf4\x90\x80\x80"}}), "", "", false},
        {"cut multibyte", stream({{1, "ab\xe6\x9d"}}), "", "", false},
        {"collection of the wrong length", stream({{3, "short"}}), "", "", false},
        {"collection", stream({{3, twelve}}), "", "", true},
    };
    // All three fields are checked in every case, so a field kept when it should be dropped also
    // fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SongMetadata m = decodeSongMetadata(c.stream);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.author, c.author);
        EXPECT_EQ(m.gmCollection.has_value(), c.gm);
    }
}

// Reads stream 0 through the image's directory and must return empty metadata whenever that
// directory or the image is too short or inconsistent.
TEST(SongMetadataTest, StreamZeroOfAnImageIsReadWithinItsBounds) {
    SongWriter writer;
    writer.setMetadata({"Title", "Author", std::nullopt});
    std::vector<uint8_t> image = writer.write();
    EXPECT_EQ(readSongMetadata(image).title, "Title");
    // The directory says stream 0 runs past the image.
    std::vector<uint8_t> lying = image;
    // Sets stream 0's directory length to 0x7FFFFFFF, far beyond the image's size.
    lying[0] = 0xFF, lying[1] = 0xFF, lying[2] = 0xFF, lying[3] = 0x7F;
    EXPECT_TRUE(readSongMetadata(lying).empty());
    // A truncated image and an empty span both read as empty metadata.
    EXPECT_TRUE(readSongMetadata(std::span(image).first(100)).empty());
    EXPECT_TRUE(readSongMetadata({}).empty());
}

TEST(SongMetadataTest, TheLoaderDoesNotHearIt) {
    // The same song with and without metadata, and with junk in stream 0.
    SongWriter plain = fixtures::sawSong();
    plain.addNote(0, 0, 500, 60, 100);
    const std::vector<uint8_t> without = plain.write();
    plain.setMetadata({"Title", "Author", GmCollectionStamp{1, 2}});
    const std::vector<uint8_t> with = plain.write();
    // Metadata must change the bytes; otherwise the render comparison below would prove nothing.
    ASSERT_NE(with, without);
    // The junk image copies the directory, sets stream 0's length to 64, and inserts 64
    // pseudo-random bytes right after it, ahead of the rest of the image.
    std::vector<uint8_t> junk(without.begin(), without.begin() + StreamTable::kDirectoryBytes);
    junk[0] = 64;
    for (int i = 0; i < 64; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
    junk.insert(junk.end(), without.begin() + StreamTable::kDirectoryBytes, without.end());
    const std::vector<int16_t> reference = fixtures::renderImage(without, 8192);
    EXPECT_EQ(fixtures::renderImage(with, 8192), reference);
    EXPECT_EQ(fixtures::renderImage(junk, 8192), reference);
}

TEST(SongMetadataTest, DisplayName) {
    const struct Case {
        const char* title;
        const char* author;
        const char* want;
    } cases[] = {
        {"Doziveda", "Tarnwick / Velloran", "Doziveda by Tarnwick / Velloran"},
        {"Doziveda", "", "Doziveda"},
        {"", "", "song.bin"},
        {"", "Someone", "song.bin by Someone"},
    };
    for (const Case& c : cases) {
        // The title is used when present, otherwise the given source name; a non-empty author
        // appends " by " and the author.
        EXPECT_EQ(songDisplayName({c.title, c.author, std::nullopt}, "song.bin"), c.want);
    }
}

using SongTitleTest = SongTextTest;

TEST_F(SongTitleTest, TitleAndAuthorGoThroughImageAndDecompiledText) {
    const CompiledSong song = compile(R"([song]
title = "Nöël \"live\" \\ take 2"
author = "Tarnwick / Velloran"
description = "not stored"
)");
    const SongMetadata metadata = readSongMetadata(song.image);
    EXPECT_EQ(metadata.title, "Nöël \"live\" \\ take 2");
    EXPECT_EQ(metadata.author, "Tarnwick / Velloran");
    EXPECT_FALSE(metadata.gmCollection);

    SongDecompileOptions decompile;
    decompile.source = "song.bin";
    decompile.sampleStem = "song";
    const DecompiledSong text = decompileSong(song.image, decompile);
    EXPECT_NE(text.text.find("author = \"Tarnwick / Velloran\"\n"), std::string::npos) << text.text;
    writeFile("again.toml", text.text);
    const SongMetadata again = readSongMetadata(compileSongFile(path("again.toml"), options()).image);
    EXPECT_EQ(again.title, metadata.title);
    EXPECT_EQ(again.author, metadata.author);

    // Without either, stream 0 stays empty.
    EXPECT_TRUE(readSongMetadata(compile("[song]\nbpm = 120\n").image).empty());
}

// Each bad title or author must fail to compile, with a message that names the key and contains
// "song.toml:".
TEST_F(SongTitleTest, TitlesThatCannotBeShownAreErrors) {
    const struct Case {
        std::string song;
        std::string want;
    } cases[] = {
        {"[song]\ntitle = \"" + std::string(257, 'x') + "\"\n", "song.title: the title is 257 bytes long"},
        {"[song]\nauthor = \"one\\ttwo\"\n", "song.author: the author holds a control character"},
        {"[song]\ntitle = \"bell \\u0007\"\n", "song.title: the title holds a control character"},
        {"[song]\ntitle = 7\n", "song.title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        // compileError returns empty text when the song compiles, so a case that compiles fails
        // both checks below.
        const std::string message = compileError(c.song);
        EXPECT_NE(message.find(c.want), std::string::npos) << message;
        EXPECT_NE(message.find("song.toml:"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace doziveda
