/*
 * Turns the command-line text of the listening options into frame positions at 44100 Hz and
 * channel bit masks. parseSongTime reads seconds, minutes:seconds or bar:N, and converts bars
 * through SongMetre::barFrames. parseChannelList sets one bit per listed channel. resolveListening
 * runs both over a ListeningOptions, rounds every time down to the slice grid and combines solo
 * and mute through muteMaskFor. Each failure throws UsageError through fail, with the option name
 * and the rejected text in the message.
 */
#include "app/listening_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/cli.h"
#include "authoring/text_format.h"
#include "foundation/render_block.h"

namespace doziveda {

namespace {

// The song clock counts frames in 32 bits with a sign: 12 hours stay well inside.
constexpr double kMaxSeconds = 12.0 * 3600.0;

// A plain decimal number, finite and not negative; the whole text must be used.
bool parseNumber(std::string_view text, double& value) {
    // from_chars accepts a leading minus for doubles, so refusing a sign here is what keeps every
    // result non-negative. It is also what lets --loop split its range at the first dash.
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "1.5s", and isfinite rejects the "inf" and "nan"
    // that from_chars would accept.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Builds messages such as "--from: 'x' is not a time (...)"; it always throws.
[[noreturn]] void fail(std::string_view option, std::string_view text, const std::string& why) {
    throw UsageError(std::string(option) + ": '" + std::string(text) + "' " + why);
}

}  // namespace

// Subtracting the remainder rounds down. With a grid of 256 frames, frame 1000 gives 1000 - 232 =
// 768.
uint64_t onSliceGrid(uint64_t frame) {
    return frame - frame % kSliceFrames;
}

uint64_t SongMetre::barStart(uint64_t frame) const {
    // Without a tempo this is the start of the whole second, of 44100 frames.
    if (!known()) return frame - frame % 44100;
    const double bar = barFrames();
    // Maps a bar index to its start frame, rounded the same way parseSongTime rounds bar:N, so the
    // two agree.
    const auto startOf = [bar](double index) { return static_cast<uint64_t>(std::llround(index * bar)); };
    // The division may land on either side of a bar start that rounding moved.
    double index = std::floor(static_cast<double>(frame) / bar);
    // Example with a bar of 100.6 frames and frame 201: the division gives index 1, but startOf(2)
    // = llround(201.2) = 201, so the frame belongs to the next bar.
    if (startOf(index + 1.0) <= frame) index += 1.0;
    // The mirror check, for a division that lands one bar late. Index 0 starts at frame 0, so it
    // is never lowered.
    if (index > 0.0 && startOf(index) > frame) index -= 1.0;
    return startOf(index);
}

uint64_t parseSongTime(std::string_view text, const SongMetre& metre, std::string_view option) {
    double seconds = 0.0;
    if (text.substr(0, 4) == "bar:") {
        const std::string_view number = text.substr(4);
        uint64_t bar = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bar);
        // The digits must fill the whole text and be at least 1. At 120 bpm in 4/4 a bar is 4 * 60
        // / 120 * 44100 = 88200 frames, so bar:3 gives 176400.
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || bar < 1) {
            fail(option, text, "is not a bar: bars count from bar:1");
        }
        if (!metre.known()) {
            fail(option, text, "names a bar, but the song gives no tempo (bpm in its [song] table)");
        }
        const double frames = static_cast<double>(bar - 1) * metre.barFrames();
        // Twelve hours is 1,905,120,000 frames, below the 2,147,483,647 that a signed 32-bit clock
        // holds.
        if (!(frames <= kMaxSeconds * 44100.0)) fail(option, text, "is later than 12 hours");
        return static_cast<uint64_t>(std::llround(frames));
    }
    // Only the first colon splits the text, so "1:2:3" fails because "2:3" is not a number.
    // "1:15.5" gives 75.5 s, which is 3,329,550 frames.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (!parseNumber(text, seconds)) fail(option, text, "is not a time (seconds, mm:ss or bar:N)");
    } else {
        double minutes = 0.0;
        double rest = 0.0;
        const std::string_view secondsText = text.substr(colon + 1);
        // Minutes must be whole. Seconds may have a fraction but must stay below 60.
        if (!parseNumber(text.substr(0, colon), minutes) || minutes != std::floor(minutes) ||
            !parseNumber(secondsText, rest) || !(rest < 60.0)) {
            fail(option, text, "is not a time (seconds, mm:ss or bar:N)");
        }
        seconds = minutes * 60.0 + rest;
    }
    if (!(seconds <= kMaxSeconds)) fail(option, text, "is later than 12 hours");
    return static_cast<uint64_t>(std::llround(seconds * 44100.0));
}

uint32_t parseChannelList(std::string_view text, std::string_view option) {
    uint32_t mask = 0;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        // When no comma is left, npos as the length takes the rest of the text.
        const std::string_view item = text.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
        unsigned channel = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), channel);
        // An empty item, such as in "3,,5" or "3,", is an error. A repeated channel only sets the
        // same bit again.
        if (item.empty() || error != std::errc() || end != item.data() + item.size() || channel > 15) {
            fail(option, text, "is not a list of channels 0 to 15 (such as 3,5)");
        }
        // "3,5" gives bits 3 and 5, so the mask is 40.
        mask |= 1u << channel;
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return mask;
}

Listening resolveListening(const ListeningOptions& options, const SongMetre& metre) {
    Listening listening;
    if (!options.from.empty()) listening.fromFrame = onSliceGrid(parseSongTime(options.from, metre, "--from"));
    if (!options.loop.empty()) {
        // The dash between the two times; times themselves never hold one.
        const std::string_view text = options.loop;
        const size_t dash = text.find('-');
        if (dash == std::string_view::npos) fail("--loop", text, "is not a range FROM-TO");
        // Both ends are snapped separately. Two times inside the same slice then become equal and
        // are rejected below.
        listening.loopFrom = onSliceGrid(parseSongTime(text.substr(0, dash), metre, "--loop"));
        listening.loopTo = onSliceGrid(parseSongTime(text.substr(dash + 1), metre, "--loop"));
        if (listening.loopTo <= listening.loopFrom) fail("--loop", text, "ends before it starts");
        listening.loop = true;
    }
    // An option that is not given selects no channel at all.
    const uint32_t solo = options.solo.empty() ? 0 : parseChannelList(options.solo, "--solo");
    const uint32_t mute = options.mute.empty() ? 0 : parseChannelList(options.mute, "--mute");
    listening.muteMask = muteMaskFor(solo, mute);
    listening.solo = solo;
    listening.mute = mute;
    return listening;
}

void addListeningOptions(CLI::App& command, ListeningOptions& options) {
    command.add_option("--from", options.from,
                       "Start at TIME: seconds, mm:ss, or bar:N (from the song text's bpm and beats_per_bar, or a MIDI "
                       "file's first tempo and time signature)");
    command.add_option("--loop", options.loop, "Repeat the range FROM-TO (times as for --from)");
    command.add_option("--solo", options.solo, "Hear only these channels (0-15, such as 3,5)");
    command.add_option("--mute", options.mute, "Silence these channels (0-15, such as 2)");
}

std::string formatSongTime(uint64_t frame) {
    return formatSongTime(static_cast<double>(frame) / 44100.0);
}

}  // namespace doziveda
