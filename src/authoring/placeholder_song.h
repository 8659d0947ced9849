// A minimal valid song image: the whole tree at zero, no events, no samples. It
// plays silence.
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

std::vector<uint8_t> placeholderSongImage();

}  // namespace doziveda
