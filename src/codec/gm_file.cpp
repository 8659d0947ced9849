/*
 * Chooses the General MIDI collection path and reads a bounded start of that file.
 * locateGmCollection takes a non-empty option, then a non-empty environment value, then the first
 * system path that is a regular file; findGmCollectionPath keeps only the path. GmFile::read fills
 * up to maxBytes and notes the whole file's size for fileBytes.
 */
#include "codec/gm_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace doziveda {

const std::vector<std::string>& systemGmPaths() {
    static const std::vector<std::string> paths{
        "/usr/share/sounds/sf2/default-GM.sf2",  // update-alternatives link to the installed GM font
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
    };
    return paths;
}

GmCollectionPath locateGmCollection(const std::string& optionPath, const std::vector<std::string>& systemPaths) {
    if (!optionPath.empty()) return {optionPath, GmCollectionPath::Source::Option};
    const char* environment = std::getenv(kGmFileEnvironment);
    // An empty environment value counts as unset.
    if (environment != nullptr && environment[0] != '\0') return {environment, GmCollectionPath::Source::Environment};
    for (const std::string& path : systemPaths) {
        std::error_code error;
        // Follows links, so a dangling default-GM.sf2 alternative is skipped.
        if (std::filesystem::is_regular_file(path, error)) return {path, GmCollectionPath::Source::System};
    }
    // Nothing found: an empty path with Source::None.
    return {};
}

std::string findGmCollectionPath(const std::string& optionPath) {
    return locateGmCollection(optionPath).path;
}

bool GmFile::read(std::vector<uint8_t>& bytes, size_t maxBytes) {
    if (path_.empty()) return false;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return false;
    // Sized to maxBytes for fread, then shrunk to what was read; a short file gives exactly its
    // bytes, and a failed read gives none.
    bytes.resize(maxBytes);
    const size_t got = std::fread(bytes.data(), 1, maxBytes, file);
    // A directory opens but cannot be read.
    const bool failed = std::ferror(file) != 0;
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path_, error);
    // Without the file size, the bytes read stand in, which is less than the real size when the
    // file is longer than maxBytes.
    fileBytes_ = error ? got : static_cast<uint64_t>(size);
    std::fclose(file);
    bytes.resize(failed ? 0 : got);
    return !failed;
}

}  // namespace doziveda
