#include "render/host_transport.h"

namespace doziveda {

bool HostTransport::report(int64_t frame, double speed) {
    reported_ = true;
    const bool rolling = speed != 0.0;
    rolling_ = rolling;
    if (!rolling || frame == hostFrame_) return false;
    hostFrame_ = frame;
    return true;
}

int64_t HostTransport::songFrame(int64_t hostFrame) const {
    if (rate_ == 44100) return hostFrame;
    // Floor division for the frames before the host's zero as well.
    const int64_t scaled = hostFrame * 44100;
    int64_t q = scaled / rate_;
    if (scaled % rate_ != 0 && scaled < 0) --q;
    return q;
}

}  // namespace doziveda
