#include "app/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/command_error.h"

namespace doziveda {

OutputFiles::~OutputFiles() {
    for (const Pending& file : pending_) std::remove(file.temporary.c_str());
}

void OutputFiles::add(const std::string& path, const std::string& text) {
    add(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void OutputFiles::add(const std::string& path, const std::vector<uint8_t>& bytes, Mode mode) {
    // A unique temporary name beside the target, so the rename stays on one file system.
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".partXXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw CommandError("cannot write '" + path + "': " + std::strerror(errno));
    pending_.push_back({path, name.data()});
    // mkstemp makes the file private; give it the permissions a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, (mode == Mode::Executable ? 0755 : 0666) & ~mask);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw CommandError("cannot write '" + path + "': " + reason);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw CommandError("cannot write '" + path + "': " + std::strerror(errno));
}

void OutputFiles::commit() {
    for (const Pending& file : pending_) {
        if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
            throw CommandError("cannot write '" + file.path + "': " + std::strerror(errno));
        }
    }
    pending_.clear();
}

}  // namespace doziveda
