/*
 * Turns raw terminal bytes into key codes, then turns each key into a PlaybackController call.
 * Channel keys toggle mute bits, 's' followed by a channel key toggles a solo bit, the arrow keys
 * step by bars, and 'l' cycles through marking a loop start, setting the loop and ending it.
 * PlayerKeys keeps a little state between presses: the last seek's bar and time, a flag waiting
 * for a solo channel, and the loop mark.
 */
#include "app/player_keys.h"

#include <cmath>

#include "app/playback_controller.h"

namespace doziveda {

namespace {

// A second press within this time counts from the last seek's bar.
constexpr double kQuickPressSeconds = 1.5;

// Only lowercase hex digits count: '7' gives 7, 'a' gives 10, 'f' gives 15, and anything else
// gives -1.
int channelOfKey(int key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key >= 'a' && key <= 'f') return key - 'a' + 10;
    return -1;
}

}  // namespace

// A lone ESC at the end of the buffer becomes Escape only when loneEscapeAtEnd is set; otherwise
// it is dropped.
void decodeTerminalKeys(const unsigned char* bytes, size_t count, bool loneEscapeAtEnd, std::vector<int>& keys) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0x1B) {
            keys.push_back(bytes[i]);
            continue;
        }
        if (i + 1 >= count) {
            if (loneEscapeAtEnd) keys.push_back(kKeyEscape);
            continue;
        }
        // An escape sequence: CSI (ESC [) or SS3 (ESC O), parameters, a final byte
        // 0x40..0x7E.
        const unsigned char introducer = bytes[++i];
        // An ESC followed by any other byte drops both bytes.
        if (introducer != '[' && introducer != 'O') continue;
        size_t end = i + 1;
        while (end < count && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        // A sequence with no final byte in the buffer ends decoding, and the rest of the buffer is
        // dropped.
        if (end >= count) break;
        const unsigned char final = bytes[end];
        const bool plain = end == i + 1;
        const bool one = end == i + 2 && (bytes[i + 1] == '1' || bytes[i + 1] == '7');
        if (plain && final == 'D') keys.push_back(kKeyLeft);
        if (plain && final == 'C') keys.push_back(kKeyRight);
        // ESC [ D gives left, ESC [ C gives right, ESC [ H, ESC [ 1 ~ and ESC [ 7 ~ give Home, and
        // the same final bytes after ESC O count too; any other sequence is consumed without a
        // key.
        if ((plain && final == 'H') || (one && final == '~')) keys.push_back(kKeyHome);
        i = end;
    }
}

const char* playerKeysHelp() {
    return "keys: space pause/resume | left/right one bar (5 s without a tempo) | home the start\n"
           "      0-9 a-f mute channel 0-15 | s then 0-9 a-f solo | u unmute all\n"
           "      r reload | l mark loop start, again: loop to this bar's end, again: end loop\n"
           "      ? keys | Escape quit";
}

double PlayerKeys::barFrames() const {
    const SongMetre metre = controller_.metre();
    // Without a tempo, a bar is 5 s at 44100 frames per second, which is 220500 frames.
    return metre.known() ? metre.barFrames() : 5.0 * 44100.0;
}

void PlayerKeys::seekBars(int step, uint64_t heardFrame, double nowSeconds) {
    const double bar = barFrames();
    int64_t current = static_cast<int64_t>(std::floor(static_cast<double>(heardFrame) / bar));
    // A press within 1.5 s steps from the last seek's target bar instead of the heard bar, so
    // quick presses add up. For example, with 88200-frame bars, a heard frame of 200000 is bar 2,
    // and right seeks to bar 3, which is 264600.
    if (nowSeconds - lastSeekAt_ < kQuickPressSeconds) current = lastBar_;
    int64_t target = current + step;
    if (target < 0) target = 0;
    lastBar_ = target;
    lastSeekAt_ = nowSeconds;
    controller_.seek(static_cast<uint64_t>(std::llround(static_cast<double>(target) * bar)));
}

PlayerKeys::Result PlayerKeys::press(int key, uint64_t heardFrame, double nowSeconds) {
    const int channel = channelOfKey(key);
    // After 's', a channel key toggles its solo bit; any other key cancels solo mode and is then
    // handled as usual.
    if (soloNext_) {
        soloNext_ = false;
        if (channel >= 0) {
            const PlaybackController::Status status = controller_.status();
            controller_.setMuteAndSolo(status.mute, status.solo ^ (1u << channel));
            return Result::Continue;
        }
    }
    if (channel >= 0) {
        const PlaybackController::Status status = controller_.status();
        // Channel 3 flips bit 8 of the mute mask.
        controller_.setMuteAndSolo(status.mute ^ (1u << channel), status.solo);
        return Result::Continue;
    }
    switch (key) {
        case kKeyEscape: return Result::Quit;
        case ' ': controller_.togglePause(); break;
        case kKeyLeft: seekBars(-1, heardFrame, nowSeconds); break;
        case kKeyRight: seekBars(1, heardFrame, nowSeconds); break;
        case kKeyHome:
            lastBar_ = 0;
            lastSeekAt_ = nowSeconds;
            controller_.seek(0);
            break;
        case 's': soloNext_ = true; break;
        case 'u': controller_.setMuteAndSolo(0, 0); break;
        case 'r': controller_.reload(); break;
        case 'l': {
            const double bar = barFrames();
            const double heardBar = std::floor(static_cast<double>(heardFrame) / bar);
            if (controller_.status().looping) {
                controller_.clearLoop();
                loopMarked_ = false;
            } else if (!loopMarked_) {
                loopMarked_ = true;
                loopMark_ = static_cast<uint64_t>(std::llround(heardBar * bar));
            } else {
                loopMarked_ = false;
                uint64_t end = static_cast<uint64_t>(std::llround((heardBar + 1.0) * bar));
                // If the heard bar ends at or before the mark, the loop is one bar long from the
                // mark: with 88200-frame bars and a mark at 176400, a press in bar 1 gives an end
                // of 264600.
                if (end <= loopMark_) end = loopMark_ + static_cast<uint64_t>(std::llround(bar));
                controller_.setLoop(loopMark_, end);
            }
            break;
        }
        case '?':
        case 'h': return Result::ShowHelp;
        default: break;
    }
    return Result::Continue;
}

std::string PlayerKeys::loopMarkText() const {
    // Gives an empty string when no loop start is marked.
    return loopMarked_ ? "loop from " + formatSongTime(loopMark_) + " (l again: to the end of this bar)" : "";
}

}  // namespace doziveda
