// SongProgram: a program file carrying a song is read back as written, a plain one is
// told apart, and every kind of damage after the program's ELF image is refused with
// its reason instead of being played or read out of bounds.
#include "app/song_program.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "loading/song_source.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

// A small stand-in for the program: an ELF header, 100 bytes of "code" in a section,
// a .bss-like section far larger than the file (which takes no file space), then the
// section header table, which ends the ELF image.
std::vector<uint8_t> fakeProgram() {
    // Layout: a 64-byte ELF header, 100 bytes of 0x90 filler, then three 64-byte section headers,
    // 356 bytes in all. Section 0 stays zeroed as the null entry.
    constexpr uint64_t kCodeBytes = 100;
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    // The section table starts right after the code, so the table's end is the file's end.
    header.e_shoff = sizeof(Elf64_Ehdr) + kCodeBytes;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    Elf64_Shdr sections[3]{};
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = sizeof(Elf64_Ehdr);
    sections[1].sh_size = kCodeBytes;
    // An image end taken as each section's offset plus size would land 1 MiB past this file, so
    // only the table's end can mark where the ELF image stops.
    sections[2].sh_type = SHT_NOBITS;
    sections[2].sh_offset = sizeof(Elf64_Ehdr) + kCodeBytes;
    sections[2].sh_size = 1 << 20;
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.resize(bytes.size() + kCodeBytes, 0x90);
    const auto* table = reinterpret_cast<const uint8_t*>(sections);
    bytes.insert(bytes.end(), table, table + sizeof sections);
    return bytes;
}

class SongProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory named by process id keeps concurrent runs apart, and TearDown removes it
        // whole.
        dir_ = fs::temp_directory_path() / ("doziveda-song-program-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        write(path("program"), fakeProgram());
        song_.title = "Night Ferry";
        // 1000 image bytes, each i * 7 kept to its low byte.
        for (int i = 0; i < 1000; ++i) song_.image.push_back(static_cast<uint8_t>(i * 7));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void write(const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
    SongProgram song_;
};

TEST_F(SongProgramTest, ReadsBackWhatWasWrittenAndTellsAPlainProgramApart) {
    const std::vector<uint8_t> program = fakeProgram();
    // A plain program carries no trailer, and the reader answers with an empty optional rather
    // than an error.
    EXPECT_FALSE(readSongProgram(path("program")).has_value());

    const std::vector<uint8_t> piece = makeSongProgram(path("program"), song_);
    ASSERT_GE(piece.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), piece.begin())) << "the program must be copied unchanged";
    write(path("piece"), piece);
    const auto read = readSongProgram(path("piece"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, song_.title);
    EXPECT_EQ(read->image, song_.image);

    // Exporting from a program that carries a song replaces that song.
    SongProgram other;
    other.image = {1, 2, 3};
    const std::vector<uint8_t> again = makeSongProgram(path("piece"), other);
    // The program, 3 image bytes, no title bytes and the trailer: nothing of the earlier title or
    // image is kept ahead of the new song.
    EXPECT_EQ(again.size(), program.size() + 3 + SongProgram::kTrailerBytes);
    write(path("again"), again);
    const auto readAgain = readSongProgram(path("again"));
    ASSERT_TRUE(readAgain.has_value());
    EXPECT_EQ(readAgain->title, "");
    EXPECT_EQ(readAgain->image, other.image);
}

TEST_F(SongProgramTest, FilesThatAreNoProgramAreNotSongPrograms) {
    write(path("text"), std::vector<uint8_t>(500, 'x'));
    std::vector<uint8_t> bigEndian = fakeProgram();
    // Only the byte-order flag is flipped to big-endian; the rest stays as made.
    bigEndian[EI_DATA] = ELFDATA2MSB;
    write(path("big-endian"), bigEndian);
    // Section headers said to lie beyond the file's end.
    std::vector<uint8_t> shortTable = fakeProgram();
    shortTable.resize(shortTable.size() - 1);
    write(path("short-table"), shortTable);
    // Damage to the program itself means reading finds no song, while making a song program from
    // it throws CommandError.
    for (const char* name : {"text", "big-endian", "short-table", "missing"}) {
        EXPECT_FALSE(readSongProgram(path(name)).has_value()) << name;
        EXPECT_THROW(makeSongProgram(path(name), song_), CommandError) << name;
    }
}

TEST_F(SongProgramTest, RefusesASongOutOfRange) {
    SongProgram empty;
    // An empty image is refused, as is a title one byte past kMaxTitleBytes.
    EXPECT_THROW(makeSongProgram(path("program"), empty), CommandError);
    SongProgram longTitle = song_;
    longTitle.title.assign(SongProgram::kMaxTitleBytes + 1, 'a');
    EXPECT_THROW(makeSongProgram(path("program"), longTitle), CommandError);
}

TEST_F(SongProgramTest, RefusesEveryDamageWithItsReason) {
    const size_t program = fakeProgram().size();
    const size_t title = song_.title.size();
    using Bytes = std::vector<uint8_t>;
    // Little-endian field stores into the trailer, which starts 32 bytes from the end.
    const auto field = [](Bytes& b, size_t offset, uint64_t value, int bytes) {
        // Example: writing 1001 in 8 bytes at offset 16 puts 0xE9, 0x03 and six zero bytes there.
        const size_t at = b.size() - SongProgram::kTrailerBytes + offset;
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    // From these cases, the trailer holds a format version at offset 8, the title length at 12,
    // the image length at 16 and a checksum at 24. The title comes right after the program, then
    // the image, so program + title + 999 is the image's last byte.
    const Case cases[] = {
        {"last byte cut off", [](Bytes& b) { b.pop_back(); }, "cut short"},
        {"trailer and part of the image cut off", [](Bytes& b) { b.resize(b.size() - 500); }, "cut short"},
        {"fewer bytes than a trailer after the program",
         [program](Bytes& b) { b.resize(program + SongProgram::kTrailerBytes - 1); }, "cut short"},
        {"bytes appended after the trailer", [](Bytes& b) { b.push_back(0); }, "no trailer"},
        {"a title byte changed", [program](Bytes& b) { b[program] ^= 0x20; }, "checksum mismatch"},
        {"an image byte changed", [program, title](Bytes& b) { b[program + title + 999] ^= 1; }, "checksum mismatch"},
        {"the checksum changed", [&field](Bytes& b) { field(b, 24, 0, 4); }, "checksum mismatch"},
        {"another format version", [&field](Bytes& b) { field(b, 8, 2, 4); }, "unknown format version"},
        {"image length one more", [&field](Bytes& b) { field(b, 16, 1001, 8); }, "lengths do not match"},
        {"title length one less", [&field, title](Bytes& b) { field(b, 12, title - 1, 4); }, "lengths do not match"},
        {"image length zero", [&field](Bytes& b) { field(b, 16, 0, 8); }, "impossible lengths"},
        {"image length 2^64 - 1, the sum would wrap", [&field](Bytes& b) { field(b, 16, ~uint64_t(0), 8); },
         "impossible lengths"},
        {"title length beyond the limit", [&field](Bytes& b) { field(b, 12, 0xFFFFFFFF, 4); }, "impossible lengths"},
    };
    // Each case damages its own copy of one good file, so the damage never compounds.
    const Bytes good = makeSongProgram(path("program"), song_);
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        write(path("damaged"), bytes);
        try {
            // Once the program is valid, damage after it is an error, not a plain program. Only a
            // thrown CommandError whose message holds the reason passes, and an empty optional
            // fails the case as accepted.
            readSongProgram(path("damaged"));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace doziveda
