/*
 * Gives the placeholder song's image as the program's built-in song.
 */
#include "app/builtin_song.h"

#include "authoring/placeholder_song.h"

namespace doziveda {

std::vector<uint8_t> builtinSongImage() { return placeholderSongImage(); }

}  // namespace doziveda
