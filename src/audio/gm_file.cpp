/*
 * Reads at most maxBytes of the file at path_ into bytes, shrinking bytes to what was read; false
 * only when there is no path or the file cannot be opened.
 */
#include "audio/gm_file.h"

#include <cstdio>

namespace doziveda {

bool GmFile::read(std::vector<uint8_t>& bytes, size_t maxBytes) {
    if (path_.empty()) return false;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return false;
    bytes.resize(maxBytes);
    const size_t got = std::fread(bytes.data(), 1, maxBytes, file);
    std::fclose(file);
    bytes.resize(got);
    return true;
}

}  // namespace doziveda
