// A small LV2 host for the instrument's tests, on liblilv: it finds the built bundle
// through LV2_PATH, gives the plugin a URID map, a log, and a worker that answers
// either at once (inside schedule_work, as a host that bounces does) or some blocks
// later (as a real-time host's worker thread does), and runs the instance in blocks
// of any size with MIDI events, time positions and patch messages (the song to play,
// the take to write) timed inside them.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace doziveda::testing {

// One URID map for the whole test program (instances share it, as in a host).
class UridMap {
public:
    // A function-local static, so every TestHost and every instance shares one table and the ids
    // stay stable for the whole program.
    static UridMap& instance() {
        static UridMap map;
        return map;
    }
    // Returns the known id, or appends the URI and gives it its 1-based position. The first URI
    // mapped gets 1, the next new one 2, so 0 is never handed out.
    LV2_URID map(const char* uri) {
        auto it = ids_.find(uri);
        if (it != ids_.end()) return it->second;
        uris_.push_back(uri);
        return ids_[uri] = static_cast<LV2_URID>(uris_.size());
    }
    // Only ids from 1 to the count mapped so far resolve. 0 and unknown ids give nullptr.
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    // The C callbacks are captureless lambdas that turn the handle back into this map, so the
    // feature structs stay valid only as long as the singleton does.
    UridMap() {
        map_ = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
        unmap_ = {this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};
    }
    // A deque keeps references to its elements valid on push_back, so the c_str() pointers that
    // unmap returns stay good as more URIs are mapped.
    std::deque<std::string> uris_;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// The world, loaded once: the bundle and LV2's own bundles (lv2-dev) from LV2_PATH.
inline LilvWorld* lv2World() {
    // Built by the lambda on the first call only. Later calls return the same world, so bundles
    // are scanned once per test program.
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        lilv_world_load_all(w);
        return w;
    }();
    return world;
}

// Returns nullptr when no loaded bundle has the URI. The plugin belongs to the world, so only the
// lookup node is freed here.
inline const LilvPlugin* instrumentPlugin() {
    LilvWorld* world = lv2World();
    LilvNode* uri = lilv_new_uri(world, "urn:doziveda:instrument");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    return plugin;
}

// An event to send: MIDI (3 bytes) or, with position set, a time:Position.
struct HostEvent {
    int64_t frame;  // host frame
    uint8_t status, data1, data2;
};

class TestHost {
public:
    // delayBlocks: 0 answers the worker inside schedule_work; n answers after n blocks.
    explicit TestHost(double rate = 44100.0, int delayBlocks = 0) : rate_(rate), delay_(delayBlocks) {
        // The features hold this as their handle and point at members, so the host must stay where
        // it was built; copying is deleted for that reason.
        UridMap& urids = UridMap::instance();
        schedule_ = {this, &TestHost::scheduleWork};
        log_ = {this, &TestHost::logPrintf, &TestHost::logVprintf};
        mapFeature_ = {LV2_URID__map, urids.mapFeature()};
        unmapFeature_ = {LV2_URID__unmap, urids.unmapFeature()};
        scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
        logFeature_ = {LV2_LOG__log, &log_};
        // LV2 reads the feature list up to the terminating nullptr.
        features_ = {&mapFeature_, &unmapFeature_, &scheduleFeature_, &logFeature_, nullptr};
        plugin_ = instrumentPlugin();
        // On either failure the host stays unconnected and ok() reports false; callers check it
        // before running.
        if (plugin_ == nullptr) return;
        instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
        if (instance_ == nullptr) return;
        // Queried once; scheduleWork, afterRun and the destructor call through this pointer.
        worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        // 65536 bytes per atom buffer, held as 8192 uint64_t so the atoms start 8-byte aligned.
        input_.resize(65536 / 8);
        notify_.resize(65536 / 8);
        // Fixed port indices: 0 input events, 1 notify, 2 and 3 audio (connected in run), 4
        // latency, 5 play-song switch, 6 freewheel, and 7 to 39 the 33 controllers.
        lilv_instance_connect_port(instance_, 0, input_.data());
        lilv_instance_connect_port(instance_, 1, notify_.data());
        lilv_instance_connect_port(instance_, 4, &latency_);
        lilv_instance_connect_port(instance_, 5, &playSong_);
        lilv_instance_connect_port(instance_, 6, &freewheel_);
        for (uint32_t i = 0; i < 33; ++i) lilv_instance_connect_port(instance_, 7 + i, &controllers_[i]);
        // Activated only after every control and atom port is connected. Audio ports are connected
        // per block.
        lilv_instance_activate(instance_);
    }
    // Deactivates first. With the delay forced to 0, every queued job is worked and every response
    // is delivered before the instance is freed.
    ~TestHost() {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            // What the worker still holds is handed back first, as a host does.
            delay_ = 0;
            drainWorker();
            lilv_instance_free(instance_);
        }
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance* instance() { return instance_; }
    const LV2_Feature* const* features() const { return features_.data(); }
    float latency() const { return latency_; }
    float& playSong() { return playSong_; }
    float& freewheel() { return freewheel_; }
    // The number is 1-based and must be 1 to 33: controller(13) is controllers_[12], port 19.
    float& controller(int number) { return controllers_[number - 1]; }
    void setDelay(int blocks) { delay_ = blocks; }
    int logCalls() const { return logCalls_; }
    const std::string& lastLog() const { return lastLog_; }
    int64_t frame() const { return frame_; }

    // Queued for the next blocks, at their host frames.
    void midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
        // Field order follows Pending; the fields a kind does not use stay zero or empty.
        pending_.push_back({frame, Kind::Midi, status, data1, data2, 0, 0.0, {}});
    }
    void position(int64_t frame, int64_t hostFrame, double speed) {
        pending_.push_back({frame, Kind::Position, 0, 0, 0, hostFrame, speed, {}});
    }
    void setSong(int64_t frame, const std::string& path) {
        pending_.push_back({frame, Kind::SetSong, 0, 0, 0, 0, 0.0, path});
    }
    // Writes the take (what was played since the last one) to path.
    void setTake(int64_t frame, const std::string& path) {
        pending_.push_back({frame, Kind::SetTake, 0, 0, 0, 0, 0.0, path});
    }
    void getStatus(int64_t frame) { pending_.push_back({frame, Kind::Get, 0, 0, 0, 0, 0.0, {}}); }

    // Runs one block of n frames; appends the output (interleaved) to out, if given.
    void run(uint32_t n, std::vector<float>* out = nullptr) {
        // n + 1 gives the vectors at least one element, so a 0-frame block still connects real
        // buffers.
        left_.assign(n + 1, 0.0f);
        right_.assign(n + 1, 0.0f);
        lilv_instance_connect_port(instance_, 2, left_.data());
        lilv_instance_connect_port(instance_, 3, right_.data());
        forgeInput(n);
        // Clears the atom header (size and type), then sets size to the space the plugin may fill:
        // 65536 − 8 = 65528 bytes.
        notify_[0] = 0;
        reinterpret_cast<LV2_Atom*>(notify_.data())->size = static_cast<uint32_t>(notify_.size() * 8 - sizeof(LV2_Atom));
        // Only the plugin's run is watched, not the host's forging around it.
        if (watch_) watch_(true);
        lilv_instance_run(instance_, n);
        if (watch_) watch_(false);
        // Notify is read before the worker step, so the status seen is what run itself wrote.
        readNotify();
        afterRun();
        if (out != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                out->push_back(left_[i]);
                out->push_back(right_[i]);
            }
        }
        // Advanced last, so event offsets in this block were measured from its start.
        frame_ += n;
    }
    // Blocks of the given sizes, repeated, until frames frames have run.
    std::vector<float> runBlocks(const std::vector<uint32_t>& sizes, int64_t frames) {
        std::vector<float> out;
        const int64_t end = frame_ + frames;
        for (size_t k = 0; frame_ < end; ++k) {
            const int64_t left = end - frame_;
            // The last block is clipped to what remains. With sizes {1024} and 1500 frames, this
            // runs 1024 then 476. Sizes must not be empty and need a nonzero entry, or the loop
            // never reaches the end.
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(sizes[k % sizes.size()], left));
            run(n, &out);
        }
        return out;
    }

    // The last status and song path the instance told (patch:Set on its notify port).
    const std::string& status() const { return status_; }
    const std::string& songPath() const { return songPath_; }

    // Called with true right before each run() and work_response(), false after.
    void watch(void (*watch)(bool)) { watch_ = watch; }

    // Answers every job still waiting.
    void drainWorker() {
        // Loops because a work_response may schedule new jobs and work may queue new responses. It
        // stops only when both are empty.
        while (jobCount_ != 0 || !responses_.empty()) {
            // A countdown of 0 makes each waiting job due in the afterRun that follows.
            for (size_t i = 0; i < jobCount_; ++i) jobs_[i].blocks = 0;
            afterRun();
        }
    }

private:
    enum class Kind { Midi, Position, SetSong, SetTake, Get };
    struct Pending {
        int64_t frame;
        Kind kind;
        uint8_t status, data1, data2;
        int64_t hostFrame;
        double speed;
        std::string path;
    };
    // Jobs wait in fixed slots: scheduling from run() allocates nothing, as in a
    // real host's ring.
    struct Job {
        int blocks;
        uint32_t size;
        uint8_t bytes[8192];
    };

    LV2_URID urid(const char* uri) { return UridMap::instance().map(uri); }

    // Rebuilds the input sequence for one block from pending_, with event times in frames relative
    // to the block start.
    void forgeInput(uint32_t n) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, UridMap::instance().mapFeature());
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(input_.data()), input_.size() * 8);
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        std::vector<Pending> later;
        for (const Pending& p : pending_) {
            // Events at or past the block end wait. With frame_ = 1000 and n = 97, an event at
            // 1050 goes in at offset 50, one at 1097 waits, and a late one at 990 goes in at 0. A
            // 0-frame block sends nothing.
            if (p.frame >= frame_ + n) {
                later.push_back(p);
                continue;
            }
            const int64_t offset = p.frame < frame_ ? 0 : p.frame - frame_;
            lv2_atom_forge_frame_time(&forge, offset);
            LV2_Atom_Forge_Frame object;
            // Events are written in the order they were queued, so events at the same frame keep
            // that order.
            switch (p.kind) {
                case Kind::Midi: {
                    const uint8_t msg[3] = {p.status, p.data1, p.data2};
                    lv2_atom_forge_atom(&forge, 3, urid(LV2_MIDI__MidiEvent));
                    lv2_atom_forge_write(&forge, msg, 3);
                    break;
                }
                case Kind::Position:
                    lv2_atom_forge_object(&forge, &object, 0, urid(LV2_TIME__Position));
                    lv2_atom_forge_key(&forge, urid(LV2_TIME__frame));
                    lv2_atom_forge_long(&forge, p.hostFrame);
                    lv2_atom_forge_key(&forge, urid(LV2_TIME__speed));
                    lv2_atom_forge_float(&forge, static_cast<float>(p.speed));
                    lv2_atom_forge_pop(&forge, &object);
                    break;
                case Kind::SetSong:
                case Kind::SetTake:
                    lv2_atom_forge_object(&forge, &object, 0, urid(LV2_PATCH__Set));
                    lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
                    // The same patch:Set shape serves both requests; only the property URID
                    // differs.
                    lv2_atom_forge_urid(&forge, urid(p.kind == Kind::SetSong ? "urn:doziveda:instrument#song"
                                                                              : "urn:doziveda:instrument#take"));
                    lv2_atom_forge_key(&forge, urid(LV2_PATCH__value));
                    lv2_atom_forge_path(&forge, p.path.c_str(), static_cast<uint32_t>(p.path.size()));
                    lv2_atom_forge_pop(&forge, &object);
                    break;
                case Kind::Get:
                    // A patch:Get with no body asks the plugin to report its state on notify.
                    lv2_atom_forge_object(&forge, &object, 0, urid(LV2_PATCH__Get));
                    lv2_atom_forge_pop(&forge, &object);
                    break;
            }
        }
        lv2_atom_forge_pop(&forge, &seq);
        // Only the events not yet sent stay queued.
        pending_ = std::move(later);
    }

    void readNotify() {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
        // If the plugin wrote no sequence, the type is still the 0 the reset left, and nothing is
        // read.
        if (seq->atom.type != urid(LV2_ATOM__Sequence)) return;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            if (ev->body.type != urid(LV2_ATOM__Object)) continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(obj, urid(LV2_PATCH__property), &property, urid(LV2_PATCH__value), &value, 0);
            // Only objects with both patch:property and patch:value are used.
            if (property == nullptr || value == nullptr) continue;
            const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
            const std::string text(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                                   strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size));
            if (key == urid("urn:doziveda:instrument#status")) status_ = text;
            if (key == urid("urn:doziveda:instrument#song")) songPath_ = text;
        }
    }

    // Runs after each block. Jobs whose countdown has reached 0 are worked, the rest count down
    // one block, and then every response is delivered. With delay 2, a job scheduled in block k
    // goes 1 → 0 after k and is worked and answered after block k+1.
    void afterRun() {
        // Due jobs are copied out and the slots compacted before any plugin call, so jobs that
        // work_response schedules land after the kept ones and wait their full delay.
        std::vector<Job> due;
        size_t kept = 0;
        for (size_t i = 0; i < jobCount_; ++i) {
            if (jobs_[i].blocks <= 0) {
                due.push_back(jobs_[i]);
            } else {
                --jobs_[i].blocks;
                // Compaction keeps the order of the jobs that still wait.
                if (kept != i) jobs_[kept] = jobs_[i];
                ++kept;
            }
        }
        jobCount_ = kept;
        for (Job& job : due) {
            worker_->work(lilv_instance_get_handle(instance_), &TestHost::respond, this, job.size, job.bytes);
        }
        // Moved out first, so responses that arrive while these are delivered wait for the next
        // round instead of growing the vector being walked.
        std::vector<std::vector<uint8_t>> responses = std::move(responses_);
        responses_.clear();
        for (const std::vector<uint8_t>& r : responses) {
            // The response is watched like run, since a host delivers it on the audio thread.
            if (watch_) watch_(true);
            worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(r.size()), r.data());
            if (watch_) watch_(false);
        }
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        auto* host = static_cast<TestHost*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // With no delay, the work is done inside the plugin's call. Its response is only delivered
        // by afterRun after run returns.
        if (host->delay_ == 0) {
            // Synchronous: the work happens now (as in a bounce); the reply comes after run().
            host->worker_->work(lilv_instance_get_handle(host->instance_), &TestHost::respond, host, size, data);
            return LV2_WORKER_SUCCESS;
        }
        // Refuses when all 32 slots are taken or the payload exceeds a slot.
        if (host->jobCount_ == host->jobs_.size() || size > sizeof(Job::bytes)) return LV2_WORKER_ERR_NO_SPACE;
        Job& job = host->jobs_[host->jobCount_++];
        // One less than the delay, because the afterRun after this very block is the first to
        // count. Delay 1 is answered right after the block that scheduled it.
        job.blocks = host->delay_ - 1;
        job.size = size;
        // Copied into a preallocated slot, so scheduling does no allocation.
        std::memcpy(job.bytes, bytes, size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
        auto* host = static_cast<TestHost*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the worker's buffer need not outlive the call.
        host->responses_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
public:
    // Called on every log call (the real-time test counts those in watched calls).
    static inline void (*onLog)() = nullptr;

private:
    // Counts the call and keeps the message, cut to 2047 characters, as lastLog.
    static int logVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
        if (onLog != nullptr) onLog();
        auto* host = static_cast<TestHost*>(handle);
        ++host->logCalls_;
        char line[2048];
        std::vsnprintf(line, sizeof line, format, args);
        host->lastLog_ = line;
        return 0;
    }
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        // The printf form goes through the va_list form, so both count and record the same way.
        const int n = logVprintf(handle, type, format, args);
        va_end(args);
        return n;
    }

    double rate_;
    // 0 means the worker answers inside schedule_work; n > 0 means it answers after n blocks.
    int delay_;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_;
    LV2_Log_Log log_;
    LV2_Feature mapFeature_, unmapFeature_, scheduleFeature_, logFeature_;
    std::vector<const LV2_Feature*> features_;
    std::vector<uint64_t> input_, notify_;  // 8-byte aligned atom buffers
    std::vector<float> left_, right_;
    // Stays −1 until the plugin writes its latency port.
    float latency_ = -1.0f;
    float playSong_ = 1.0f;
    float freewheel_ = 0.0f;
    float controllers_[33] = {};
    std::vector<Pending> pending_;
    // 32 fixed slots, allocated once with the host.
    std::vector<Job> jobs_ = std::vector<Job>(32);
    // Slots 0 to jobCount_ − 1 hold the waiting jobs, oldest first.
    size_t jobCount_ = 0;
    std::vector<std::vector<uint8_t>> responses_;
    // Host frame at which the next block starts; pending events are timed against it.
    int64_t frame_ = 0;
    int logCalls_ = 0;
    std::string lastLog_;
    std::string status_, songPath_;
    // Set by watch(); when null, run and afterRun skip the calls.
    void (*watch_)(bool) = nullptr;
};

}  // namespace doziveda::testing
