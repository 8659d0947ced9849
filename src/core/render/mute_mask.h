// The channels a listener hears: the mute mask (bit n: channel n muted) for solo
// and mute lists, as `play`, `render` and the page apply it.
#pragma once

#include <cstdint>

namespace doziveda {

// With any solo channel, every channel not soloed is muted; muted channels are
// muted in any case. Channels 0 to 15.
inline uint32_t muteMaskFor(uint32_t solo, uint32_t mute) {
    return (solo != 0 ? (~solo & 0xFFFFu) : 0u) | mute;
}

}  // namespace doziveda
