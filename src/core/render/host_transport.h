// HostTransport: where a song plays when a host drives it (a plugin host's timeline,
// a JACK transport). The host tells its position (frame, speed) from time to time;
// between reports the song runs on with the host's blocks. The rules:
// - while the transport rolls, song time follows the host's frames: song frame =
//   host frame x 44100 / host rate (the same frame at 44100 Hz). A report whose
//   frame differs from where the song has run to is a relocate (a jump, a loop's
//   return, a start after the user moved the playhead);
// - while it stands, the song's clock runs on freely from where it stopped, with
//   the song's own events off, so keys played then still sound and their tails go on;
//   when the transport rolls again, the song relocates to the host's frame;
// - a host that never reports a position is a transport that always rolls from
//   the instance's first block: song time counts the frames since then.
// Standard library only; one thread (the host's audio thread) uses it.
#pragma once

#include <cstdint>

namespace doziveda {

class HostTransport {
public:
    // rate: the host's frames per second.
    explicit HostTransport(uint32_t rate = 44100) : rate_(rate) {}

    // A position report at the current frame of the host's stream (frame in the
    // host's frames; speed 0 stands, anything else rolls). True when the song must
    // relocate to hostFrame().
    bool report(int64_t frame, double speed);
    // The host's stream moved on by frames.
    void advance(uint32_t frames) { hostFrame_ += frames; }

    // The host frame the song is at: the host's own frame while rolling, frames run
    // on freely while stopped.
    int64_t hostFrame() const { return hostFrame_; }
    // The song's own events play: rolling, or no report seen yet.
    bool rolling() const { return rolling_; }
    bool reported() const { return reported_; }
    uint32_t rate() const { return rate_; }

    // Song frame (44100 Hz) of a host frame: floor(frame x 44100 / rate).
    int64_t songFrame(int64_t hostFrame) const;

private:
    uint32_t rate_;
    int64_t hostFrame_ = 0;
    bool rolling_ = true;
    bool reported_ = false;
};

}  // namespace doziveda
