#include "authoring/name_suggestion.h"

#include <gtest/gtest.h>

namespace doziveda {
namespace {

TEST(NameSuggestionTest, EditDistanceCountsSwapsOnce) {
    const struct Case {
        const char* a;
        const char* b;
        size_t want;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"cutoff", "cutoff", 0},
        {"cutof", "cutoff", 1},
        {"cutoff", "cuttoff", 1},
        {"cuotff", "cutoff", 1},
        {"ab", "ba", 1},
        {"abc", "ca", 3},
        {"kitten", "sitting", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
    }
}

TEST(NameSuggestionTest, SuggestsOnlyNamesNearEnoughToBeASlip) {
    const std::vector<std::string> keys = {"enabled",    "polyphony", "pan",  "volume", "level", "cutoff", "resonance",
                                           "pulseWidth", "sub1",      "sub2", "saw",    "notes", "note_on"};
    const struct Case {
        const char* written;
        const char* want;  // nullptr: no suggestion
    } cases[] = {
        {"cutof", "cutoff"},            // a letter left out
        {"polyphonie", "polyphony"},    // two edits in a long name
        {"Cutoff", "cutoff"},           // case does not count
        {"pulse_width", "pulseWidth"},  // nor do separators
        {"noteon", "note_on"},
        {"sawtooth", "saw"},  // a known name that begins what was written
        {"sub4", "sub1"},     // ties: the first listed
        {"pam", "pan"},
        {"xyz", nullptr},  // three edits in a short name are another word
        {"velocity", nullptr},
        {"", nullptr},
        {"sa", "saw"},  // short names allow one edit
        {"ab", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = nearestName(c.written, keys);
        if (c.want == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.written << " -> " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("(none)"), c.want) << c.written;
        }
    }
    EXPECT_EQ(didYouMean("cutof", keys), ": did you mean 'cutoff'?");
    EXPECT_EQ(didYouMean("velocity", keys), "");
    EXPECT_EQ(didYouMean("cutoff", {"cutoff"}), "") << "a name is never suggested for itself";
}

}  // namespace
}  // namespace doziveda
