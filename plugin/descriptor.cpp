// The LV2 entry points: the descriptor and the worker and state interfaces, each a
// thin call into Instrument. lv2_descriptor is the one symbol the shared object
// exports.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <exception>

#include "instrument.h"

namespace doziveda::lv2 {
namespace {

// The host hands back the pointer instantiate returned as its handle, and every entry point below
// casts it back to an Instrument this way.
Instrument* self(LV2_Handle handle) {
    return static_cast<Instrument*>(handle);
}

// The constructor throws when the host lacks the URID map or worker schedule, or when the
// resampler cannot reach the rate. The throw becomes a null handle, which tells the host there is
// no instance, and no exception crosses the C boundary.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    try {
        return new Instrument(rate, bundlePath, features);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    self(handle)->connect(port, data);
}

void activate(LV2_Handle handle) {
    self(handle)->activate();
}

void run(LV2_Handle handle, uint32_t frames) {
    self(handle)->run(frames);
}

// Nothing to undo here: activate resets the transport, the player's position and the resampler
// each time it is called.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
    delete self(handle);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle responder,
                       uint32_t size, const void* data) {
    return self(handle)->work(respond, responder, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    return self(handle)->workResponse(size, data);
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                      const LV2_Feature* const* features) {
    return self(handle)->save(store, state, flags, features);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         uint32_t flags, const LV2_Feature* const* features) {
    return self(handle)->restore(retrieve, state, flags, features);
}

// Only the worker and state interfaces are offered, and the worker's end_run slot is null. Any
// other URI gets null, which the host reads as unsupported.
const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup,
                                    extensionData};

}  // namespace
}  // namespace doziveda::lv2

// Only index 0 names a plugin; a host enumerating descriptors stops at the first null.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &doziveda::lv2::kDescriptor : nullptr;
}
