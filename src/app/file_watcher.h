// FileWatcher: notices when any of a set of files is saved. It polls each file's
// modification time, size and inode (an editor that saves by writing a new file and
// renaming it over the old one changes the inode), and reports a change once the
// files have stayed the same for a short while, so that a save written in several
// steps is one change. A file that is missing counts as a state of its own: its
// return is a change. Runs on the main thread; nothing here touches the song.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doziveda {

class FileWatcher {
public:
    static constexpr double kPollSeconds = 0.2;
    static constexpr double kSettleSeconds = 0.3;

    // Watches these files from now on: a file new to the list from its present state,
    // a file watched already from the state last reported (a change not yet
    // reported stays one).
    void watch(const std::vector<std::string>& files);

    // Call often; nowSeconds is a steady clock. True once per settled change.
    bool changed(double nowSeconds);

    const std::vector<std::string>& files() const { return files_; }

private:
    struct State {
        bool exists = false;
        int64_t modified = 0;  // nanoseconds
        int64_t size = 0;
        uint64_t inode = 0;
        bool operator==(const State&) const = default;
    };
    static State stateOf(const std::string& file);
    std::vector<State> current() const;

    std::vector<std::string> files_;
    std::vector<State> known_;  // as last reported (or as at watch)
    std::vector<State> seen_;   // as at the last poll
    double lastPoll_ = -1e9;
    double lastMove_ = 0.0;  // when seen_ last differed from the poll before
    bool pending_ = false;   // seen_ differs from known_
};

}  // namespace doziveda
