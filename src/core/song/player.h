// Player: loads a song image into a freshly built synthesiser and event list.
//
// The load sequence reads the image exactly once, in a fixed order: stream table,
// synthesiser construction, event timeline, compressed samples, the General MIDI
// collection, the parameter image, keymaps and sample attachment, voice reset. A
// song that cannot be played safely raises SongError and leaves nothing half-built
// behind for the caller to use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "song/event_list.h"
#include "song/param_image.h"
#include "song/sample_bank.h"
#include "song/sample_codec.h"
#include "song/stream_table.h"

namespace doziveda {

struct LoadEnvironment {
    SampleCodec* codec = nullptr;  // null: every compressed sample plays as silence
    GmSource* gm = nullptr;        // null: no General MIDI collection
};

class Player {
public:
    // Runs the load sequence over image (which must outlive the Player: bank
    // headers are read in place). Throws SongError.
    void load(const uint8_t* image, size_t imageSize, const LoadEnvironment& environment);

    Synth* synth() { return synth_.get(); }
    const Synth* synth() const { return synth_.get(); }
    EventList* eventList() { return eventList_.get(); }
    const SampleBank& sampleBank() const { return sampleBank_; }
    const GmCollection& gmCollection() const { return gm_; }
    const ParamImage& paramImage() const { return params_; }
    // Records the codec could not decode, one line each.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    void validateStructure();

    StreamTable streams_{};
    SynthPtr synth_;
    std::unique_ptr<EventList> eventList_;
    SampleBank sampleBank_;
    GmCollection gm_;
    GmSampleStore gmStore_;
    ParamImage params_;
    std::vector<std::string> warnings_;
};

}  // namespace doziveda
