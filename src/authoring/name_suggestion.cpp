/*
 * Suggests a known name for a misspelt one. folded lowers the case and drops separators.
 * editDistance computes the optimal-string-alignment distance using three rolling rows.
 * nearestName first accepts the closest folded name within allowedEdits of the folded input's
 * length, and otherwise falls back to the longest known name that prefixes the input. didYouMean
 * turns that result into a message fragment.
 */
#include "authoring/name_suggestion.h"

#include <algorithm>
#include <cctype>

namespace doziveda {

namespace {

// Lower case, separators dropped.
std::string folded(std::string_view name) {
    std::string text;
    for (const char c : name) {
        if (c == '_' || c == '-' || c == ' ') continue;
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The limit depends on the folded written name's length, so "cutof" (5 characters) allows 2 edits.
size_t allowedEdits(size_t length) {
    if (length <= 4) return 1;
    if (length <= 8) return 2;
    return 3;
}

}  // namespace

size_t editDistance(std::string_view a, std::string_view b) {
    // Three rows of the dynamic programme: i-2, i-1 and i.
    const size_t n = b.size();
    // The swap case looks back two rows, so three rows are kept.
    std::vector<size_t> before(n + 1);
    std::vector<size_t> previous(n + 1);
    std::vector<size_t> current(n + 1);
    for (size_t j = 0; j <= n; ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // An adjacent swap costs 1: "ab" against "ba" gives 1 rather than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        // The rows rotate so that previous holds row i and before holds row i - 1; current's stale
        // contents are overwritten on the next pass. With an empty a, the result is previous[n] =
        // n.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

std::optional<std::string> nearestName(std::string_view written, const std::vector<std::string>& known) {
    const std::string want = folded(written);
    if (want.empty()) return std::nullopt;
    const std::string* best = nullptr;
    // The starting value is one above the limit, so only distances within it are kept. The strict
    // < comparison keeps the first listed name on a tie.
    size_t bestDistance = allowedEdits(want.size()) + 1;
    for (const std::string& name : known) {
        // Only an exact match is skipped. "Cutoff" written against a known "cutoff" still folds to
        // distance 0 and is suggested.
        if (name == written) continue;
        const size_t distance = editDistance(want, folded(name));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &name;
        }
    }
    if (best != nullptr) return *best;
    // Starting at 2 means a prefix needs at least 3 folded characters. want must be strictly
    // longer than the prefix, and among equal lengths the first listed name wins.
    size_t longest = 2;
    for (const std::string& name : known) {
        const std::string prefix = folded(name);
        if (prefix.size() > longest && want.size() > prefix.size() && want.compare(0, prefix.size(), prefix) == 0) {
            longest = prefix.size();
            best = &name;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::string didYouMean(std::string_view written, const std::vector<std::string>& known) {
    const auto name = nearestName(written, known);
    return name ? ": did you mean '" + *name + "'?" : std::string();
}

}  // namespace doziveda
