// Suggestions for misspelt names in song texts: the known name nearest to what was
// written, for messages such as "unknown key 'cutof' ... (did you mean 'cutoff'?)".
//
// Nearness is the edit distance (insertions, deletions, substitutions and swaps of
// two neighbouring characters, each counting 1) between the names compared without
// case and without the separators '_', '-' and ' ', so "Cutoff", "pulse_width" and
// "pulsewidth" find "cutoff" and "pulseWidth" at distance 0. A name is suggested
// only when it is near enough to be a slip of the keyboard rather than another word:
// at most 1 edit for names up to 4 characters, 2 up to 8, 3 beyond; ties go to the
// name listed first. Failing that, a known name of 3 or more characters that begins
// what was written is suggested ("sawtooth" finds "saw"), the longest such.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doziveda {

// Edit distance with adjacent swaps (the optimal-string-alignment distance), on the
// strings exactly as given.
size_t editDistance(std::string_view a, std::string_view b);

// The known name nearest to written, when one is near enough; never written itself.
std::optional<std::string> nearestName(std::string_view written, const std::vector<std::string>& known);

// ": did you mean 'NAME'?", or "" when no name is near enough: to follow the
// unknown name in a message ("unknown key 'cutof': did you mean 'cutoff'? (keys: ...)").
std::string didYouMean(std::string_view written, const std::vector<std::string>& known);

}  // namespace doziveda
