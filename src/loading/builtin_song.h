// The song linked into the program: "Doziveda", compiled from songs/doziveda/ at
// build time (songs/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <vector>

namespace doziveda {

// A copy of the embedded song image.
std::vector<uint8_t> builtinSongImage();

}  // namespace doziveda
