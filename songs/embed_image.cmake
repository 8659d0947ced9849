# Writes a C++ source file holding the bytes of a song image.
#   cmake -DIMAGE=song.bin -DOUTPUT=builtin_song_image.cpp -P embed_image.cmake
# The file defines doziveda::kBuiltinSongImage and kBuiltinSongImageSize (see
# src/loading/builtin_song_image.h). It is rewritten only when its text changes, so
# with a generator that checks the output's time again (Ninja) an unchanged image
# does not relink the program.
file(READ "${IMAGE}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "${IMAGE} is empty")
endif()
# Sixteen bytes a line: "0x12, " each (CMake's regular expressions have no
# counted repetition, so the line pattern is spelt out).
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f], " 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
string(REPLACE ", \n" ",\n" bytes "${bytes}")
string(REGEX REPLACE "[, \n]+$" "" bytes "${bytes}")
get_filename_component(image_name "${IMAGE}" NAME)
set(text "// Generated from ${image_name} by songs/embed_image.cmake; do not edit.
#include \"loading/builtin_song_image.h\"

namespace doziveda {

const uint8_t kBuiltinSongImage[] = {
    ${bytes}};
const size_t kBuiltinSongImageSize = ${size};

}  // namespace doziveda
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
