// OutputFile: one file a command writes, written so that it never replaces what it
// should not. What the path names decides how:
//
// - A new path, or an existing regular file (through symbolic links, resolved): a
//   temporary file beside the resolved file, renamed over it by commit(), so that the
//   file appears complete or not at all and a link stays a link. An existing file
//   keeps its permissions (and, when root writes it, its owner); a new one gets 0666,
//   or 0755 for a program, less the umask.
// - Anything else (a character device, a FIFO, /dev/stdout on a pipe, which names no
//   file): opened as it is, never created, and written as the bytes come. A format
//   whose header needs the length is held in memory first (AudioFileWriter).
//
// A directory is refused. Nothing but the temporary file is ever removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace doziveda {

class OutputFile {
public:
    // The permissions of a new file, less the umask: 0666, or 0755 for a program. A
    // program written over an existing file keeps its permissions and may be run by
    // whoever may read it.
    enum class Mode { Data, Executable };

    // Opens the output for path; throws std::runtime_error with a one-line message.
    explicit OutputFile(const std::string& path, Mode mode = Mode::Data);
    // Writes directly to a descriptor it does not own (standard output); name is
    // what messages call it.
    OutputFile(int fd, std::string name);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes, and removes the temporary file of an output not committed.
    ~OutputFile();

    // True when the bytes go straight to their target (no temporary file): the
    // output cannot be sought in or read back.
    bool direct() const { return direct_; }
    int fd() const { return fd_; }
    // How messages name the output: "'PATH'" or "standard output".
    const std::string& name() const { return name_; }

    // Writes all of bytes; throws std::runtime_error.
    void write(const uint8_t* bytes, size_t size);
    // Closes the file; throws std::runtime_error when the system reports a failed
    // write at closing. Idempotent.
    void close();
    // Closes and, for a temporary file, renames it over the target; throws
    // std::runtime_error.
    void commit();

private:
    // Throws "cannot write NAME: reason".
    [[noreturn]] void fail(int error) const;

    int fd_ = -1;
    bool ownsFd_ = true;
    bool direct_ = true;
    bool committed_ = false;
    std::string name_;
    std::string target_;     // the resolved file a temporary file replaces
    std::string temporary_;  // beside target_; empty for a direct output
};

}  // namespace doziveda
