/*
 * Parses the step notation into notes with start steps and lengths. Tokens are split on whitespace
 * and numbered from 1, bar lines included, so that badToken can name the offending one in a
 * std::invalid_argument. lastFirst and lastCount mark the notes started by the latest note or
 * chord step, and a hold lengthens exactly those. A chord token is split on '+', and each part is
 * a pitch (a number or a name read by noteNumber) with an optional @velocity.
 */
#include "authoring/note_sequence.h"

#include <charconv>
#include <string>

#include "authoring/song_format_names.h"

namespace doziveda {

namespace {

[[noreturn]] void badToken(size_t position, std::string_view token, const std::string& why) {
    throw std::invalid_argument("token " + std::to_string(position) + " '" + std::string(token) + "': " + why);
}

// The whole text must be consumed and must not be empty, so "60x" and "" fail. A leading '-'
// parses, and the callers' range checks then reject the value.
bool parseInt(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

NoteSequence parseNoteSequence(std::string_view text, int defaultVelocity) {
    NoteSequence sequence;
    // Notes started by the last step that was not a hold; a hold lengthens them.
    size_t lastFirst = 0;
    size_t lastCount = 0;
    size_t position = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(" \t\r\n", at);
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\r\n", begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(begin, end - begin);
        at = end;
        ++position;
        // A bar line counts toward the position but takes no step.
        if (token == "|") continue;
        if (token == "-") {
            // A hold after a rest is accepted: lastCount is 0, so it only adds a step.
            if (sequence.steps == 0) badToken(position, token, "a hold needs a step before it");
            // Consecutive holds keep lengthening the same notes: "C3 - -" gives C3 a length of 3
            // steps.
            for (size_t i = lastFirst; i < lastFirst + lastCount; ++i) ++sequence.notes[i].steps;
            ++sequence.steps;
            continue;
        }
        if (token == "." || token == "r") {
            // Clearing lastCount stops a later hold from lengthening the notes before the rest.
            lastCount = 0;
            ++sequence.steps;
            continue;
        }
        lastFirst = sequence.notes.size();
        lastCount = 0;
        size_t partBegin = 0;
        // The <= test also reaches a part after a trailing '+', which is empty and fails as a
        // pitch.
        while (partBegin <= token.size()) {
            size_t partEnd = token.find('+', partBegin);
            if (partEnd == std::string_view::npos) partEnd = token.size();
            const std::string_view part = token.substr(partBegin, partEnd - partBegin);
            partBegin = partEnd + 1;
            const size_t atSign = part.find('@');
            // When there is no '@', substr(0, npos) takes the whole part.
            const std::string_view pitch = part.substr(0, atSign);
            int velocity = defaultVelocity;
            if (atSign != std::string_view::npos) {
                if (!parseInt(part.substr(atSign + 1), velocity) || velocity < 1 || velocity > 127) {
                    badToken(position, token, "a velocity after '@' is 1 to 127");
                }
            }
            int note = 0;
            if (!parseInt(pitch, note)) {
                const auto named = noteNumber(pitch);
                if (!named) {
                    badToken(position, token,
                             "expected a note (C4, F#3, Bb2 or 0 to 127), a chord (C4+E4), '-', '.' or '|'");
                }
                note = *named;
            } else if (note < 0 || note > 127) {
                badToken(position, token, "a note number is 0 to 127");
            }
            // Every part of a chord starts on the same step with length 1: "C4+E4 - ." gives two
            // notes at step 0 of length 2, and 3 steps in all.
            sequence.notes.push_back({sequence.steps, 1, note, velocity});
            ++lastCount;
            if (partEnd == token.size()) break;
        }
        // A whole chord takes a single step.
        ++sequence.steps;
    }
    return sequence;
}

}  // namespace doziveda
