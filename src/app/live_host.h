// LiveHost: the song's instruments as a JACK client, played from a MIDI keyboard.
// One MIDI input port and two audio output ports (left, right). JACK's process
// callback is the render thread: it reads the period's MIDI events (timed to the
// frame), turns them into engine events (GmInput) and hands them to a BlockPlayer,
// which renders the period on the song's slice grid with one slice of latency; the
// output stage (OutputResampler) converts to the server's rate when that is not
// 44100 Hz.
//
// The song is played through the BlockPlayer's grid renderer, which a
// PlaybackController drives as it drives `play`'s (seeks, loops, reloads, mute and
// solo): it exchanges pointers under renderLock(). The callback only tries that lock:
// a period that cannot take it (the controller is swapping a pointer, for
// microseconds) sends silence and leaves the song where it is, so the song's sound
// comes one period later from then on; its MIDI events wait for the next period.
//
// Every input event the engine receives is queued (lock-free) for the main thread:
// the recording. Allocates nothing in the callback.
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "codec/output_resampler.h"
#include "render/block_player.h"
#include "render/gm_input.h"
#include "song/event_list.h"

namespace doziveda {

struct LiveHostOptions {
    std::string clientName = "doziveda";
    bool engineControllers = false;  // controllers 0 to 33 with the engine's meanings
    int channel = -1;                // every message to this channel (-1: as played)
    bool songEvents = true;          // false: the song is stopped, only the input plays
    float volume = 1.0f;
    bool connect = true;  // outputs to the physical playback ports, physical MIDI to the input
    bool verbose = false;
};

class LiveHost {
public:
    // Opens the client without starting a server; throws CommandError naming how to
    // start one when no server runs.
    explicit LiveHost(const LiveHostOptions& options);
    ~LiveHost();

    GridRenderer& renderer() { return blocks_.renderer(); }
    std::mutex& renderLock() { return renderLock_; }
    uint32_t serverRate() const { return serverRate_; }
    uint32_t periodFrames() const { return periodFrames_; }

    // Activates the client and connects the ports (unless told not to).
    void activate();
    // Closes the client (the callback stops).
    void close();

    // Requests, for the next period, a note-off for every sounding note (the panic).
    void panic() { panic_.store(true, std::memory_order_release); }

    // A recorded event, or a jump of the song (an event with status 0), for the main
    // thread.
    bool nextRecorded(Event& event);

    // The JACK frame at which the song's time 0 is heard (it changes at a seek, a
    // loop's return, and a period the callback had to skip).
    int64_t timeZeroFrame() const { return timeZero_.load(std::memory_order_acquire); }
    // Song frames heard so far (the song clock; engine frames) and the song frame
    // being heard now.
    uint64_t enginePlayed() const { return enginePlayed_.load(std::memory_order_acquire); }
    int64_t heardSongFrame() const { return heard_.load(std::memory_order_acquire); }
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    uint64_t skippedPeriods() const { return skipped_.load(std::memory_order_acquire); }
    uint32_t newDrops() { return gm_.newDrops(); }
    // The output's peak per side (0..1) since the last call, for the meters.
    void takePeaks(float& left, float& right) {
        left = peak_[0].exchange(0.0f, std::memory_order_acq_rel);
        right = peak_[1].exchange(0.0f, std::memory_order_acq_rel);
    }
    // Frames from a MIDI event to the start of its sound that the client adds: one
    // slice (the BlockPlayer's latency), in server frames.
    uint32_t latencyFrames() const;

    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

private:
    static int process(jack_nframes_t frames, void* self);
    static void latency(jack_latency_callback_mode_t mode, void* self);
    static int xrun(void* self);
    static void recordEvent(void* self, const Event& event);
    static void toBlocks(void* self, uint8_t status, uint8_t data1, uint8_t data2);
    static void drawEngine(void* self, float* dst, uint32_t frames);
    int run(jack_nframes_t frames);
    void connectPorts();

    LiveHostOptions options_;
    jack_client_t* client_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    uint32_t serverRate_ = 44100;
    uint32_t periodFrames_ = 256;

    std::mutex renderLock_;
    BlockPlayer blocks_;
    GmInput gm_;
    std::unique_ptr<OutputResampler> stage_;
    std::unique_ptr<float[]> interleaved_;  // the stage's output, one period
    uint32_t eventOffset_ = 0;              // the offset of the message being translated
    int64_t lastSongFrame_ = -1;            // where the last period left the song
    jack_ringbuffer_t* recorded_ = nullptr;

    std::atomic<bool> panic_{false};
    std::atomic<int64_t> timeZero_{0};
    std::atomic<uint64_t> enginePlayed_{0};
    std::atomic<int64_t> heard_{0};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<float> peak_[2] = {};
};

}  // namespace doziveda
