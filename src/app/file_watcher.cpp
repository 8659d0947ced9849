/*
 * Polls each watched file's stat data and reports a change only after it has settled. watch
 * replaces the file list and carries known_ and seen_ over for each file still in it. changed
 * reads every file with current at most once per kPollSeconds and compares seen_ with known_. It
 * holds a difference back until no poll has altered seen_ for kSettleSeconds.
 */
#include "app/file_watcher.h"

#include <algorithm>

#include <sys/stat.h>

namespace doziveda {

FileWatcher::State FileWatcher::stateOf(const std::string& file) {
    State state;
    struct stat info {};
    // A failed stat leaves the default State, all zero with exists false, so a missing file
    // compares unequal to any present one.
    if (stat(file.c_str(), &info) != 0) return state;
    state.exists = true;
    state.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    state.size = static_cast<int64_t>(info.st_size);
    state.inode = static_cast<uint64_t>(info.st_ino);
    return state;
}

std::vector<FileWatcher::State> FileWatcher::current() const {
    std::vector<State> states;
    states.reserve(files_.size());
    for (const std::string& file : files_) states.push_back(stateOf(file));
    return states;
}

void FileWatcher::watch(const std::vector<std::string>& files) {
    // A file watched already keeps the state last reported, so that a save made while
    // the caller was busy (a reload compiling) is still a change; a new one starts
    // from its present state.
    std::vector<State> known;
    std::vector<State> seen;
    for (const std::string& file : files) {
        const auto at = std::find(files_.begin(), files_.end(), file);
        if (at != files_.end()) {
            const size_t k = static_cast<size_t>(at - files_.begin());
            known.push_back(known_[k]);
            seen.push_back(seen_[k]);
        } else {
            known.push_back(stateOf(file));
            seen.push_back(known.back());
        }
    }
    files_ = files;
    known_ = std::move(known);
    seen_ = std::move(seen);
    pending_ = seen_ != known_;
}

bool FileWatcher::changed(double nowSeconds) {
    if (nowSeconds - lastPoll_ < kPollSeconds) {
        if (!pending_ || nowSeconds - lastMove_ < kSettleSeconds) return false;
    } else {
        lastPoll_ = nowSeconds;
        std::vector<State> now = current();
        if (now != seen_) {
            seen_ = std::move(now);
            lastMove_ = nowSeconds;
        }
        pending_ = seen_ != known_;
        // Example: a save is seen at the poll at 1.0 s. The poll at 1.2 s finds it unchanged, and
        // 0.2 < 0.3, so the call returns false. A call at 1.3 s falls between polls, but 1.3 - 1.0
        // = 0.3 is settled, so it reports the change.
        if (!pending_ || nowSeconds - lastMove_ < kSettleSeconds) return false;
    }
    known_ = seen_;
    pending_ = false;
    return true;
}

}  // namespace doziveda
