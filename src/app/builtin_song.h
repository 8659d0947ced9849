// The song linked into the program.
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

std::vector<uint8_t> builtinSongImage();

}  // namespace doziveda
