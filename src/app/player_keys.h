// PlayerKeys: the keys of the player, the same in the window and in the terminal.
//   space      pause / resume
//   left/right one bar back / on (five seconds without a tempo)
//   home       the start
//   0-9, a-f   mute or unmute that channel (the engine's channels 0 to 15)
//   s, then 0-9 or a-f   solo or unsolo that channel
//   u          unmute and unsolo every channel
//   r          reload the song now
//   l          loop: the first press marks the bar being heard, the second loops from
//              there to the end of the bar then heard, the third ends the loop
//   ? or h     show the keys
//   Escape     quit
// Keys arrive as characters or as the codes below, from decodeTerminalKeys or the
// window's events; PlayerKeys turns them into the controller's requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/listening_options.h"

namespace doziveda {

class PlaybackController;

inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyLeft = 0x101;
inline constexpr int kKeyRight = 0x102;
inline constexpr int kKeyHome = 0x103;

// Bytes read from a terminal in non-canonical mode to keys. An Escape byte that
// ends the bytes is a lone Escape only when loneEscapeAtEnd (the caller waited and
// no more came); escape sequences other than the arrows and Home are dropped.
void decodeTerminalKeys(const unsigned char* bytes, size_t count, bool loneEscapeAtEnd, std::vector<int>& keys);

// The key list for `?`, one key a line.
const char* playerKeysHelp();

class PlayerKeys {
public:
    enum class Result { Continue, Quit, ShowHelp };

    explicit PlayerKeys(PlaybackController& controller) : controller_(controller) {}

    // One key. heardFrame is the song frame being heard; nowSeconds a steady clock,
    // for telling a quick second arrow press from a later one.
    Result press(int key, uint64_t heardFrame, double nowSeconds);

    // What the loop key has marked so far ("" when nothing).
    std::string loopMarkText() const;

private:
    void seekBars(int step, uint64_t heardFrame, double nowSeconds);
    double barFrames() const;

    PlaybackController& controller_;
    bool soloNext_ = false;
    bool loopMarked_ = false;
    uint64_t loopMark_ = 0;
    // The bar of the last arrow seek and when: the heard position follows a seek only
    // after a ring's worth of sound, so presses in quick succession count from it.
    int64_t lastBar_ = 0;
    double lastSeekAt_ = -1e9;
};

}  // namespace doziveda
