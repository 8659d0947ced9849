#include "app/output_files.h"

#include <signal.h>

#include <stdexcept>

#include "loading/command_error.h"

namespace doziveda {

namespace {

// While it lives, a write to a pipe or FIFO whose reader has gone fails with EPIPE
// instead of ending the program, so that the temporary files of the set are still
// removed.
class BrokenPipeAsError {
public:
    BrokenPipeAsError() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~BrokenPipeAsError() { sigaction(SIGPIPE, &saved_, nullptr); }
    BrokenPipeAsError(const BrokenPipeAsError&) = delete;
    BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

private:
    struct sigaction saved_ {};
};

}  // namespace

OutputFiles::~OutputFiles() = default;

void OutputFiles::add(const std::string& path, const std::string& text) {
    add(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void OutputFiles::add(const std::string& path, const std::vector<uint8_t>& bytes, Mode mode) {
    try {
        Pending pending{std::make_unique<OutputFile>(path, mode), {}};
        if (pending.file->direct()) {
            pending.bytes = bytes;
        } else {
            // Closed at once: a set may hold many files.
            pending.file->write(bytes.data(), bytes.size());
            pending.file->close();
        }
        pending_.push_back(std::move(pending));
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
}

void OutputFiles::commit() {
    try {
        {
            const BrokenPipeAsError guard;
            for (Pending& pending : pending_) {
                if (!pending.file->direct()) continue;
                pending.file->write(pending.bytes.data(), pending.bytes.size());
                pending.file->close();
            }
        }
        for (Pending& pending : pending_) pending.file->commit();
    } catch (const std::runtime_error& e) {
        throw CommandError(e.what());
    }
    pending_.clear();
}

}  // namespace doziveda
