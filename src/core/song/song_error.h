// SongError: a song image that cannot be played safely (truncated, hostile or
// beyond the format's limits). The message names what is wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace doziveda {

class SongError : public std::runtime_error {
public:
    explicit SongError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace doziveda
