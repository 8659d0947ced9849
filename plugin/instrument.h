// Instrument: one instance of the LV2 instrument. It plays a song (the default song,
// a song file the user chose, or the image a saved session holds) through a
// BlockPlayer, so that the host's blocks of any size, and the MIDI events timed inside
// them, give exactly the song with the same part written into it, one slice (256
// frames) late. Its clock follows the host's timeline (HostTransport).
//
// Who touches what: run() and work_response() (the host's audio thread) own the block
// player and the playing song. A song is handed to the worker whole (a load makes a
// new one; a relocate gives the playing one away while the instance plays silence)
// and comes back in work_response(); a song that leaves is freed by the worker. No
// allocation, lock, file access or log in run() (a bounce, in free-wheeling, seeks
// inside run() and may allocate: it is not real time). The state thread reads what
// to save under saveMutex_, which run() never takes.
//
// The take: every input event the block player dispatches is gathered in run() into a
// fixed array and handed to the worker at the end of the block; the worker keeps
// them in a PerformanceRecording and writes it as a MIDI file when the take
// parameter is set.
//
// The units are split by concern: instrument.cpp (ports, run, events, time),
// worker.cpp (loads, seeks, frees), take.cpp (the take: gathered, handed over,
// written), state.cpp (save, restore), descriptor.cpp (the LV2 entry points).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authoring/performance_recording.h"
#include "codec/output_resampler.h"
#include "ports.h"
#include "render/block_player.h"
#include "render/host_transport.h"
#include "song_loading.h"

namespace doziveda::lv2 {

// The data of the host's feature uri, or null when the host did not give it.
template <typename T>
const T* feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0) return static_cast<const T*>(features[i]->data);
    }
    return nullptr;
}

struct Uris {
    explicit Uris(LV2_URID_Map* map);
    LV2_URID atomBlank, atomObject, atomPath, atomString, atomChunk, atomUrid, atomInt, atomLong, atomFloat,
        atomDouble, atomBool, atomSequence, atomEventTransfer;
    LV2_URID midiEvent;
    LV2_URID patchGet, patchSet, patchProperty, patchValue;
    LV2_URID timePosition, timeFrame, timeSpeed;
    LV2_URID song, status, image, take;
};

// What the worker is asked to do. Sent through the host's schedule_work, which copies
// the bytes: a fixed header and, for a load or a take's writing, the path after it;
// for a take's events, the events.
struct Job {
    enum Kind : uint32_t { Load, Position, Free, TakeEvents, WriteTake };
    Kind kind;
    bool songEvents;         // the mode the song's silent renders use
    InstrumentSong* song;    // Position, Free: the song handed over
    uint32_t pathBytes;      // Load, WriteTake: the path's length, without its terminating zero
    int64_t jumpedTo = -1;   // Position after a relocate: the player's frame it jumped to
    uint32_t takeEvents = 0;       // TakeEvents: the events after the header
    uint32_t takeLost = 0;         // TakeEvents: events that found the gathering array full
    double samplesPerTick = 0.0;   // TakeEvents: the tick grid of the song they were played on
};

// What comes back to work_response.
struct Reply {
    enum Kind : uint32_t { Loaded, Failed, Positioned, TakeWritten };
    Kind kind;
    InstrumentSong* song;
    char message[1024];  // the status line to show (Loaded, Failed, TakeWritten)
};

class Instrument {
public:
    static constexpr uint32_t kResamplerBlock = 64;  // engine frames drawn at once at other rates
    static constexpr uint32_t kCatchUpSlices = 8;     // a relocate's last gap, rendered in the audio thread
    // The take: events gathered between two hand-overs to the worker (a block's, or
    // more while the host's worker queue is full), and events a job carries (12 bytes
    // each: a job stays well inside the 4 KiB queue of small hosts).
    static constexpr uint32_t kTakeCapacity = 1024;
    static constexpr uint32_t kTakeBatch = 128;

    // Throws std::exception when the host lacks a required feature.
    Instrument(double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t frames);

    // worker.cpp
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

    // state.cpp
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                             const LV2_Feature* const* features);

    uint32_t latency() const { return latency_; }

private:
    // instrument.cpp
    void readControls();
    void handleEvent(const LV2_Atom_Event& event);
    void handleObject(const LV2_Atom_Object& object);
    void renderSpan(uint32_t offset, uint32_t frames);
    static void drawEngine(void* self, float* dst, uint32_t frames);
    void relocate();
    // The song frame of the host's current frame: where events and control moves go.
    int64_t songFrameNow() const { return transport_.songFrame(transport_.hostFrame()); }
    // Where the block player must stand now: the song frame, lead_ frames early at
    // other rates (the resampler draws that far ahead of its output).
    int64_t blockFrameNow() const { return songFrameNow() - lead_; }
    int64_t gridAtOrAfter(int64_t frame) const;
    bool songEventsWanted() const { return playSong_ && transport_.rolling(); }
    void setStatus(const char* text);
    void sendReplies();
    void measureResampler();

    // worker.cpp
    bool schedule(const Job& job);
    void install(InstrumentSong* song);
    void settle();
    void attach();
    void detach();
    void freeLater(InstrumentSong* song);
    void positionInWorker(InstrumentSong& song, bool songEvents, int64_t jumpedTo);

    // state.cpp
    void rememberForSave(const InstrumentSong& song);

    // take.cpp: the audio thread's side
    // Marks among the take's events: status 0 (no channel message has it), data1 the kind.
    static constexpr uint8_t kTakeJump = 1;  // the song relocated
    static constexpr uint8_t kTakeSong = 2;  // another song came in
    static void gatherTake(void* self, const Event& event);
    void markTake(uint8_t mark);
    bool handTakeOver();
    void writeTakeTo(const char* path, size_t length);
    void songChanged(InstrumentSong& song);
    // take.cpp: the worker's side
    void addToTake(const Job& job, const uint8_t* events);
    std::string writeTake(const std::string& path);

    Uris uris_;
    LV2_URID_Map* map_;
    LV2_Worker_Schedule* schedule_;
    LV2_Log_Logger logger_{};
    std::string bundlePath_;

    // Ports.
    const LV2_Atom_Sequence* input_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    float* latencyPort_ = nullptr;
    const float* playSongPort_ = nullptr;
    const float* freewheelPort_ = nullptr;
    const float* controllerPorts_[kControllerPorts] = {};
    int controllerValues_[kControllerPorts];  // last value sent (-1: not seen yet)

    // The audio thread's.
    BlockPlayer player_;
    HostTransport transport_;
    std::unique_ptr<OutputResampler> resampler_;  // rates other than 44100 Hz
    int64_t lead_ = 0;                            // engine frames the resampler draws ahead at most
    uint32_t latency_ = BlockPlayer::kLatencyFrames;
    InstrumentSong* current_ = nullptr;  // the song playing (owned: freed by the worker)
    bool positioning_ = false;           // current_ is in the worker, being positioned
    bool retryPosition_ = false;         // scheduling failed: try again next block
    InstrumentSong* toFree_[8] = {};     // songs whose free could not be scheduled yet
    bool playSong_ = true;
    bool freewheel_ = false;
    bool notifyDirty_ = true;
    char status_[1024] = "";
    char songPath_[4096] = "";
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame notifyFrame_{};  // the notify port's sequence, open during run()
    float engineLeft_[kResamplerBlock];
    float engineRight_[kResamplerBlock];
    float resampled_[2 * 256];

    // The worker reads where the song must be by now (a block frame of the player).
    std::atomic<int64_t> target_{0};

    // The take, as gathered in run() (input events as dispatched, and marks: a
    // relocate, another song), until they are handed to the worker.
    Event takeEvents_[kTakeCapacity];
    uint32_t takeCount_ = 0;
    uint32_t takeLost_ = 0;            // events that found takeEvents_ full, not yet told
    double takeSamplesPerTick_ = 0.0;  // the tick grid of the song playing
    char takePath_[4096] = "";         // where the last take was asked to go

    // A job under construction (a path, or a take's events, after the header).
    alignas(Job) uint8_t jobBuffer_[sizeof(Job) + sizeof(songPath_)];
    static_assert(kTakeBatch * sizeof(Event) <= sizeof(songPath_));

    // The worker's: the take since the instance started or the last take was written
    // (null until an event comes: it is made on the grid of the song they are played
    // on), and the events it lost.
    std::unique_ptr<PerformanceRecording> take_;
    uint64_t takeLostTotal_ = 0;

    // What a save stores (the state thread may save while run() plays).
    std::mutex saveMutex_;
    std::shared_ptr<const std::vector<uint8_t>> savedImage_;
    std::string savedPath_;
    std::string savedName_;
};

}  // namespace doziveda::lv2
