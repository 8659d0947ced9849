// The shortest decimal text of a float or a double that reads back to the same
// value, in the plain form of std::to_chars (no format given): digits as few as
// round-trip, written fixed ("0.1", "100") or scientific ("1e-05", "1.5e+20"),
// whichever is shorter, fixed on a tie; "inf", "-inf", "nan", "-nan".
//
// Written out here because the WebAssembly toolchain's C++ library has no
// floating-point to_chars; both builds use this one, so the song texts they write
// are the same byte for byte.
#pragma once

#include <string>

namespace doziveda {

std::string shortestDecimal(float value);
std::string shortestDecimal(double value);

}  // namespace doziveda
