// Writing a command's output files all or nothing: every file is first written to a
// temporary file beside its target, and only when all of them are complete are they
// renamed into place. A failure leaves no target touched (as far as renames within
// one folder allow).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doziveda {

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes the temporary files of an unfinished set.
    ~OutputFiles();

    // The permissions of a new file, less the umask: 0666, or 0755 for a program.
    enum class Mode { Data, Executable };

    // Writes bytes to a temporary file for path; throws CommandError.
    void add(const std::string& path, const std::vector<uint8_t>& bytes, Mode mode = Mode::Data);
    void add(const std::string& path, const std::string& text);

    // Renames every file into place; throws CommandError.
    void commit();

private:
    struct Pending {
        std::string path;
        std::string temporary;
    };
    std::vector<Pending> pending_;
};

}  // namespace doziveda
