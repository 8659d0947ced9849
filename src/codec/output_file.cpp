#include "codec/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace doziveda {

namespace {

// Links followed to the file a dangling link names, at most; the kernel's own
// limit when it resolves a path.
constexpr int kMaxLinks = 40;

// The file a temporary file is to replace for a path that names no existing file:
// the path itself, or the end of a chain of symbolic links that leads nowhere (the
// file is created where the links point, as the shell's > does).
std::string fileToCreate(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.string();
        std::error_code error;
        const fs::path to = fs::read_symlink(at, error);
        if (error) return at.string();
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    errno = ELOOP;
    return {};
}

// The resolved path of the regular file found at path, or "" when it has none that
// names the same file (a deleted file behind /proc/self/fd, for one).
std::string resolvedRegularFile(const std::string& path, const struct stat& found) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result = resolved;
    std::free(resolved);
    struct stat st;
    if (::stat(result.c_str(), &st) != 0 || st.st_dev != found.st_dev || st.st_ino != found.st_ino) return {};
    return result;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) : name_("'" + path + "'") {
    struct stat existing;
    bool exists = false;
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw std::runtime_error(name_ + " is a directory; name a file to write");
        if (S_ISREG(existing.st_mode)) {
            target_ = resolvedRegularFile(path, existing);
            exists = true;
        }
        if (target_.empty()) {
            // A device, a FIFO, a pipe: written as it is, never created or replaced.
            const int truncate = S_ISREG(existing.st_mode) ? O_TRUNC : 0;
            fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
            if (fd_ < 0) fail(errno);
            return;
        }
    } else if (errno == ENOENT) {
        target_ = fileToCreate(path);
        if (target_.empty()) fail(errno);
    } else {
        fail(errno);
    }

    // A unique temporary name beside the file, so that the rename stays on one file
    // system.
    std::string temporary = target_ + ".partXXXXXX";
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    temporary_ = std::move(temporary);
    direct_ = false;
    // mkostemp makes the file private: give it the permissions (and owner) it is to
    // have. Failures are ignored, as on file systems without permissions.
    mode_t permissions = 0;
    if (exists) {
        // The owner first: changing it may clear the set-user-ID bits.
        if (::geteuid() == 0) (void)!::fchown(fd_, existing.st_uid, existing.st_gid);
        permissions = existing.st_mode & 07777;
        if (mode == Mode::Executable) permissions |= (permissions & 0444) >> 2;
    } else {
        permissions = (mode == Mode::Executable ? 0755 : 0666) & ~currentUmask();
    }
    (void)::fchmod(fd_, permissions);
}

OutputFile::OutputFile(int fd, std::string name) : fd_(fd), ownsFd_(false), name_(std::move(name)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

void OutputFile::write(const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
}

void OutputFile::close() {
    if (fd_ < 0 || !ownsFd_) return;
    const int closed = ::close(fd_);
    fd_ = -1;
    // Linux releases the descriptor even when close is interrupted.
    if (closed != 0 && errno != EINTR) fail(errno);
}

void OutputFile::commit() {
    close();
    if (temporary_.empty() || committed_) return;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
}

void OutputFile::fail(int error) const {
    throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(error));
}

}  // namespace doziveda
