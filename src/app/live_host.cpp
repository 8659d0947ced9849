/*
 * Runs the song's instruments as a live JACK client. The constructor opens the client, builds the
 * rate-converting stage and the recording ring, and registers the ports and callbacks; activate()
 * must come after it. Each period, run() tries renderLock_, records any song jump, and feeds the
 * period's MIDI through gm_ into blocks_ via toBlocks. It then pulls output through stage_, which
 * calls drawEngine, and publishes the clocks, peaks and counters through atomics. eventOffset_ is
 * state shared between run() and toBlocks and must be set before each translate.
 */
#include "app/live_host.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "loading/song_source.h"

namespace doziveda {

namespace {

// interleaved_ holds this many stereo frames, so run() splits a longer period into chunks of at
// most this size.
constexpr uint32_t kChunkFrames = 1024;      // the stage's output is made this many frames at a time
// Capacity of the recording ring in whole Events; when it is full, recordEvent drops the newest
// event rather than wait.
constexpr size_t kRecordedEvents = 1 << 16;  // events the main thread may fall behind by
// The stage holds this many engine frames back at the most (its converter's
// look-ahead, about 286 frames when lowering the rate, and one slice).
constexpr uint32_t kStageHeldFrames = 286 + 256;

// Installed when not verbose, so JACK's own error and info messages are swallowed.
void quiet(const char*) {}

}  // namespace

LiveHost::LiveHost(const LiveHostOptions& options)
    : options_(options), gm_(options.engineControllers, options.channel) {
    if (!options.verbose) {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    }
    jack_status_t status{};
    // JackNoStartServer makes the open fail instead of launching a server.
    client_ = jack_client_open(options.clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
        // Only this status bit gets the start-a-server advice; any other failure reports the raw
        // status bits in hex.
        if ((status & JackServerFailed) != 0) {
            throw CommandError(
                "no JACK server is running: start one (for example 'jackd -d alsa -r 44100 -p 256'), or on a "
                "PipeWire desktop run 'pw-jack doziveda live'");
        }
        throw CommandError("cannot open a JACK client (JACK status 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
            return std::string(hex);
        }() + ")");
    }
    serverRate_ = jack_get_sample_rate(client_);
    periodFrames_ = jack_get_buffer_size(client_);
    // The stage is given GridRenderer::kSlice, which is also the length of drawEngine's stack
    // buffers.
    stage_ = std::make_unique<OutputResampler>(serverRate_, GridRenderer::kSlice, OutputResampler::Converter::realTime);
    interleaved_ = std::make_unique<float[]>(2 * kChunkFrames);
    recorded_ = jack_ringbuffer_create(kRecordedEvents * sizeof(Event));
    // From here on, every event the live player receives is queued by recordEvent, on the render
    // thread.
    blocks_.live().listen({&LiveHost::recordEvent, this});
    blocks_.setSongEvents(options.songEvents);
    blocks_.renderer().outputVolume = options.volume;

    midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_[0] = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    out_[1] = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The client is closed before throwing, so no callback can be left set up on a half-built
    // host.
    if (midiIn_ == nullptr || out_[0] == nullptr || out_[1] == nullptr) {
        close();
        throw CommandError("cannot register the JACK ports");
    }
    // Each callback gets this object as self; all three are set before activate() lets any run.
    jack_set_process_callback(client_, &LiveHost::process, this);
    jack_set_latency_callback(client_, &LiveHost::latency, this);
    jack_set_xrun_callback(client_, &LiveHost::xrun, this);
}

LiveHost::~LiveHost() {
    // Closing first stops the callbacks before the ring they write is freed.
    close();
    if (recorded_ != nullptr) jack_ringbuffer_free(recorded_);
}

void LiveHost::close() {
    // A second call does nothing, so close() followed by the destructor is harmless.
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
}

uint32_t LiveHost::latencyFrames() const {
    // At the engine rate the stage holds nothing back, so only the player's slice of latency
    // counts.
    if (serverRate_ == OutputResampler::kEngineRate) return BlockPlayer::kLatencyFrames;
    const uint64_t engine = BlockPlayer::kLatencyFrames + kStageHeldFrames;
    // Engine frames are scaled to server frames and truncated; at 48000 Hz the 542 held frames
    // alone become 542*48000/44100 = 589.
    return static_cast<uint32_t>(engine * serverRate_ / OutputResampler::kEngineRate);
}

void LiveHost::activate() {
    if (jack_activate(client_) != 0) throw CommandError("cannot activate the JACK client");
    // Connecting comes after activation, because JACK connects only an active client's ports.
    if (options_.connect) connectPorts();
}

void LiveHost::connectPorts() {
    if (const char** playback =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        // The left output goes to the first physical playback port and the right to the second;
        // with fewer ports, the rest stay unconnected.
        for (int side = 0; side < 2 && playback[side] != nullptr; ++side) {
            jack_connect(client_, jack_port_name(out_[side]), playback[side]);
        }
        jack_free(playback);
    }
    if (const char** keyboards =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
        // Every physical MIDI source is connected to the single input.
        for (int k = 0; keyboards[k] != nullptr; ++k) jack_connect(client_, keyboards[k], jack_port_name(midiIn_));
        jack_free(keyboards);
    }
}

bool LiveHost::nextRecorded(Event& event) {
    // Reads only a whole Event; a partial one stays in the ring until the writer finishes it.
    if (jack_ringbuffer_read_space(recorded_) < sizeof(Event)) return false;
    jack_ringbuffer_read(recorded_, reinterpret_cast<char*>(&event), sizeof(Event));
    return true;
}

void LiveHost::recordEvent(void* self, const Event& event) {
    jack_ringbuffer_t* ring = static_cast<LiveHost*>(self)->recorded_;
    if (jack_ringbuffer_write_space(ring) >= sizeof(Event)) {
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&event), sizeof(Event));
    }
}

void LiveHost::toBlocks(void* self, uint8_t status, uint8_t data1, uint8_t data2) {
    auto& host = *static_cast<LiveHost*>(self);
    // eventOffset_ is the frame run() set for the MIDI message being translated, so each engine
    // event lands at its own frame.
    host.blocks_.input(host.eventOffset_, status, data1, data2);
}

void LiveHost::drawEngine(void* self, float* dst, uint32_t frames) {
    auto& host = *static_cast<LiveHost*>(self);
    float left[GridRenderer::kSlice];
    float right[GridRenderer::kSlice];
    // frames must not exceed kSlice, the size of these buffers.
    host.blocks_.render(left, right, frames);
    const float volume = host.options_.volume;
    for (uint32_t i = 0; i < frames; ++i) {
        dst[2 * i] = toOutputFloat(left[i], volume);
        dst[2 * i + 1] = toOutputFloat(right[i], volume);
    }
}

int LiveHost::process(jack_nframes_t frames, void* self) {
    return static_cast<LiveHost*>(self)->run(frames);
}

int LiveHost::run(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(out_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(out_[1], frames));
    void* midi = jack_port_get_buffer(midiIn_, frames);
    // The render thread never waits: if the controller holds the lock, this period takes the
    // silent path below.
    const bool locked = renderLock_.try_lock();
    // The song jumped (a seek, a loop's return) when it is not where the last period
    // left it, or moved in a period otherwise than by the frames it played (while
    // paused its clock stands, and the blocks follow it back: no jump).
    const int64_t songAt = locked ? renderer().songFrame() : -1;
    // An event with status 0 tells the main thread the song jumped; for example, if the last
    // period left it at 1000 and it is now at 5000, a seek happened.
    if (songAt >= 0 && lastSongFrame_ >= 0 && songAt != lastSongFrame_) recordEvent(this, Event{});
    // The blocks follow the renderer before the MIDI goes in, so new events land on the current
    // position.
    if (locked) blocks_.followRenderer();

    // The period's MIDI, at its frames (in engine frames when the server runs at
    // another rate), then the panic.
    const bool engineRate = serverRate_ == OutputResampler::kEngineRate;
    const GmInput::Sink sink{&LiveHost::toBlocks, this};
    const uint32_t count = jack_midi_get_event_count(midi);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) != 0 || event.size == 0) continue;
        // Server frames become engine frames; at 48000 Hz an event at frame 480 gets offset
        // 480*44100/48000 = 441.
        eventOffset_ = engineRate ? event.time
                                  : static_cast<uint32_t>(uint64_t{event.time} * OutputResampler::kEngineRate /
                                                          serverRate_);
        // Missing data bytes of short messages are passed as 0.
        gm_.translate(event.buffer[0], event.size > 1 ? event.buffer[1] : 0, event.size > 2 ? event.buffer[2] : 0,
                      sink);
    }
    // The exchange clears the request, so one panic() sends the note-offs once, at frame 0, after
    // the period's MIDI.
    if (panic_.exchange(false, std::memory_order_acq_rel)) {
        eventOffset_ = 0;
        gm_.allNotesOff(sink);
    }

    if (!locked) {
        // The controller holds the lock for a pointer exchange: this period is silent
        // and the song waits; the events above act in the next period.
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        skipped_.fetch_add(1, std::memory_order_acq_rel);
        // A skipped period delays the song by its frames, so time zero is heard that much later.
        timeZero_.fetch_add(frames, std::memory_order_acq_rel);
        return 0;
    }

    // Song frame s sounds at host frame s + latency, and this period's first frame is
    // host frame blockStart().
    const int64_t before = blocks_.blockStart();
    const uint64_t playedBefore = renderer().framesPlayed;
    const int64_t cycle = jack_last_frame_time(client_);
    // Song frame 0 sounds latency minus blockStart frames after this cycle; for example, with a
    // latency of 256 and blockStart 1000 it sounded 744 frames before.
    const int64_t untilZero = BlockPlayer::kLatencyFrames - before;
    timeZero_.store(cycle + (engineRate ? untilZero : untilZero * serverRate_ / OutputResampler::kEngineRate),
                    std::memory_order_release);
    for (uint32_t done = 0; done < frames;) {
        // A 2048-frame period is made as two chunks of 1024.
        const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        stage_->process(interleaved_.get(), n, {&LiveHost::drawEngine, this});
        for (uint32_t i = 0; i < n; ++i) {
            left[done + i] = interleaved_[2 * i];
            right[done + i] = interleaved_[2 * i + 1];
        }
        done += n;
    }
    for (int side = 0; side < 2; ++side) {
        const float* out = side == 0 ? left : right;
        // The peaks keep their maximum across periods until takePeaks() resets them to 0.
        float peak = peak_[side].load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(out[i]));
        peak_[side].store(peak, std::memory_order_relaxed);
    }
    const int64_t after = blocks_.blockStart();
    const int64_t songAfter = renderer().songFrame();
    if (songAt >= 0 && songAfter >= 0 &&
        songAfter - songAt != static_cast<int64_t>(renderer().framesPlayed - playedBefore)) {
        recordEvent(this, Event{});  // a loop went back
    }
    if (songAfter >= 0) lastSongFrame_ = songAfter;
    renderLock_.unlock();
    // The song clock counts the engine frames the blocks advanced.
    enginePlayed_.fetch_add(static_cast<uint64_t>(after - before), std::memory_order_acq_rel);
    const int64_t heard = after - BlockPlayer::kLatencyFrames;
    // Clamped so the main thread never sees a negative frame during the first latency's worth of
    // playing.
    heard_.store(heard > 0 ? heard : 0, std::memory_order_release);
    return 0;
}

void LiveHost::latency(jack_latency_callback_mode_t mode, void* self) {
    auto& host = *static_cast<LiveHost*>(self);
    const uint32_t own = host.latencyFrames();
    jack_latency_range_t range;
    if (mode == JackCaptureLatency) {
        // Sound leaves one slice after the MIDI that made it came in.
        jack_port_get_latency_range(host.midiIn_, JackCaptureLatency, &range);
        // Capture latency: the outputs report the MIDI input's range plus this client's own
        // frames.
        range.min += own;
        range.max += own;
        for (jack_port_t* out : host.out_) jack_port_set_latency_range(out, JackCaptureLatency, &range);
    } else {
        jack_port_get_latency_range(host.out_[0], JackPlaybackLatency, &range);
        range.min += own;
        range.max += own;
        // Playback latency: the MIDI input reports the left output's downstream range plus this
        // client's own frames.
        jack_port_set_latency_range(host.midiIn_, JackPlaybackLatency, &range);
    }
}

int LiveHost::xrun(void* self) {
    static_cast<LiveHost*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

}  // namespace doziveda
