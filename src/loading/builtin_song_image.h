// The built-in song's image, compiled from songs/doziveda/ at build time and
// linked in as a generated source file (songs/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace doziveda {

extern const uint8_t kBuiltinSongImage[];
extern const size_t kBuiltinSongImageSize;

}  // namespace doziveda
