/*
 * Returns a fresh copy of the linked-in song image, which the caller then owns.
 */
#include "loading/builtin_song.h"

#include "loading/builtin_song_image.h"

namespace doziveda {

std::vector<uint8_t> builtinSongImage() {
    return std::vector<uint8_t>(kBuiltinSongImage, kBuiltinSongImage + kBuiltinSongImageSize);
}

}  // namespace doziveda
