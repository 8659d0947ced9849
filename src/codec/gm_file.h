// GmFile: the General MIDI collection file on disk, the source of the raw 16-bit
// samples that GM-sample oscillators play. The path comes, in order, from the --gm
// option, the environment variable DOZIVEDA_GM_FILE, then the first existing of the
// system's SoundFont paths (Debian's default-GM.sf2 alternative first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/sample_codec.h"

namespace doziveda {

inline constexpr const char* kGmFileEnvironment = "DOZIVEDA_GM_FILE";

// Where the GM collection path came from. An option or environment path is returned
// even when nothing exists there, so that the caller can report it; a system path is
// returned only when it exists.
struct GmCollectionPath {
    enum class Source { None, Option, Environment, System };

    std::string path;  // empty with Source::None
    Source source = Source::None;
};

// The system paths tried in order when neither the option nor the environment names one.
const std::vector<std::string>& systemGmPaths();

GmCollectionPath locateGmCollection(const std::string& optionPath,
                                    const std::vector<std::string>& systemPaths = systemGmPaths());

// The chosen path, or empty when there is none.
std::string findGmCollectionPath(const std::string& optionPath);

class GmFile : public GmSource {
public:
    explicit GmFile(std::string path) : path_(std::move(path)) {}

    // The first up to maxBytes bytes of the file. False when it cannot be opened or read.
    bool read(std::vector<uint8_t>& bytes, size_t maxBytes) override;

    const std::string& path() const { return path_; }
    // The whole file's size, known once read() has succeeded.
    uint64_t fileBytes() const { return fileBytes_; }

private:
    std::string path_;
    uint64_t fileBytes_ = 0;
};

}  // namespace doziveda
