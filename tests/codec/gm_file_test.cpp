// GmFile: which path is chosen (option, environment, then the first existing system
// path) and how much of the file is read.
#include "codec/gm_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace doziveda {
namespace {

namespace fs = std::filesystem;

// A temporary directory with files "a", "b", "c" and a dangling link "dangling"; the
// environment variable is saved, cleared for the test and restored after it.
class GmFileTest : public ::testing::Test {
protected:
    // The directory name includes the process id, so test processes running at the same time do
    // not share files. The variable is saved before it is unset so TearDown can restore it.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("doziveda-gm-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const char* name : {"a", "b", "c"}) writeFile(path(name), std::vector<uint8_t>(10, 1));
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
        if (const char* value = std::getenv(kGmFileEnvironment)) saved_ = value;
        unsetenv(kGmFileEnvironment);
    }
    // Puts the environment variable back to how it was before the test, or leaves it unset if it
    // was unset, then deletes the directory.
    void TearDown() override {
        if (saved_) {
            setenv(kGmFileEnvironment, saved_->c_str(), 1);
        } else {
            unsetenv(kGmFileEnvironment);
        }
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Opens in binary mode with no translation of the bytes; an existing file is truncated, so
    // calling it with no bytes leaves an empty file.
    static void writeFile(const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
    // Left empty when the variable was not set before the test.
    std::optional<std::string> saved_;
};

// An option or environment path is chosen even if the file does not exist. A system path is taken
// only if it names an existing regular file, so a directory and a dangling link are both skipped.
TEST_F(GmFileTest, ChoosesOptionThenEnvironmentThenFirstExistingSystemPath) {
    using Source = GmCollectionPath::Source;
    struct Case {
        const char* name;
        const char* option;       // "" for none
        const char* environment;  // nullptr: unset
        std::vector<const char*> system;
        const char* want;  // "" for none
        Source source;
    };
    const Case cases[] = {
        {"option wins", "a", "b", {"c"}, "a", Source::Option},
        {"missing option is still chosen", "missing", "b", {"c"}, "missing", Source::Option},
        {"environment next", "", "b", {"c"}, "b", Source::Environment},
        {"missing environment path is still chosen", "", "missing", {"c"}, "missing", Source::Environment},
        {"empty environment is no choice", "", "", {"c"}, "c", Source::System},
        {"first existing system path", "", nullptr, {"missing", "dangling", "b", "c"}, "b", Source::System},
        {"a directory is no collection", "", nullptr, {".", "c"}, "c", Source::System},
        {"nothing exists", "", nullptr, {"missing", "dangling"}, "", Source::None},
        {"no system paths", "", nullptr, {}, "", Source::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment != nullptr) {
            // An empty value is set as "" rather than through path(), because path("") would name
            // the directory itself.
            setenv(kGmFileEnvironment, c.environment[0] ? path(c.environment).c_str() : "", 1);
        } else {
            unsetenv(kGmFileEnvironment);
        }
        std::vector<std::string> system;
        for (const char* name : c.system) system.push_back(path(name));
        // An empty option string means no option was given; a list with no system paths leads to
        // Source::None.
        const GmCollectionPath got = locateGmCollection(c.option[0] ? path(c.option) : "", system);
        EXPECT_EQ(got.path, c.want[0] ? path(c.want) : "");
        EXPECT_EQ(got.source, c.source);
    }
}

// With an option, the option is returned. With an empty option, the path from the environment
// variable is returned.
TEST_F(GmFileTest, FindPathPrefersOptionAndEnvironment) {
    EXPECT_EQ(findGmCollectionPath(path("a")), path("a"));
    setenv(kGmFileEnvironment, path("b").c_str(), 1);
    EXPECT_EQ(findGmCollectionPath(""), path("b"));
}

// The content is i*7 mod 256, so a shifted or misplaced offset would show in the comparison. bytes
// starts as three 0xEE bytes to check that read replaces the buffer rather than appending. A
// maxBytes larger than the file (4096) returns the whole file, and 0 returns nothing.
TEST_F(GmFileTest, ReadsOnlyTheFirstMaxBytes) {
    std::vector<uint8_t> content(1000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    writeFile(path("gm.sf2"), content);
    struct Case {
        size_t maxBytes;
        size_t want;
    };
    for (const Case& c : {Case{1000, 1000}, Case{4096, 1000}, Case{999, 999}, Case{1, 1}, Case{0, 0}}) {
        std::vector<uint8_t> bytes(3, 0xEE);
        ASSERT_TRUE(GmFile(path("gm.sf2")).read(bytes, c.maxBytes)) << c.maxBytes;
        EXPECT_EQ(bytes, std::vector<uint8_t>(content.begin(), content.begin() + static_cast<long>(c.want)))
            << c.maxBytes;
    }
}

// An empty file counts as a successful read of zero bytes. A missing file, a dangling link, a
// directory and an empty path each make read return false.
TEST_F(GmFileTest, FailsWhenTheFileCannotBeRead) {
    writeFile(path("empty"), {});
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(GmFile(path("empty")).read(bytes, 100)) << "an empty file is read, as 0 bytes";
    EXPECT_TRUE(bytes.empty());
    for (const std::string& bad : {path("missing"), path("dangling"), dir_.string(), std::string()}) {
        EXPECT_FALSE(GmFile(bad).read(bytes, 100)) << bad;
    }
}

}  // namespace
}  // namespace doziveda
