// Writing a command's output files all or nothing: every file that is to be
// created or replaced is first written to a temporary file beside it, and only when
// all of them are complete are they renamed into place (OutputFile). A failure
// leaves no target touched (as far as renames within one folder allow). An output
// that is no regular file (a device, a FIFO, /dev/stdout on a pipe) is written
// directly, and only once every temporary file is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/output_file.h"

namespace doziveda {

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes the temporary files of an unfinished set.
    ~OutputFiles();

    using Mode = OutputFile::Mode;

    // Writes bytes to a temporary file for path, or keeps them for a direct output;
    // throws CommandError.
    void add(const std::string& path, const std::vector<uint8_t>& bytes, Mode mode = Mode::Data);
    void add(const std::string& path, const std::string& text);

    // Writes the direct outputs, then renames every temporary file into place;
    // throws CommandError.
    void commit();

private:
    struct Pending {
        std::unique_ptr<OutputFile> file;
        std::vector<uint8_t> bytes;  // for a direct output, written by commit()
    };
    std::vector<Pending> pending_;
};

}  // namespace doziveda
