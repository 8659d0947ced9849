// live_probe: the keyboard and the ears of the live host's tests, as JACK clients.
//   live_probe ZERO EVENTS OUT.f32 [FROM LENGTH]
// ZERO is the JACK frame at which `doziveda live` hears the song's time 0 (it prints
// it with --verbose). EVENTS lists "SONG_FRAME STATUS DATA1 DATA2" lines (numbers in
// decimal, frames counted from the first whole second after now, see below); each is
// sent on JACK MIDI so that it acts at that song frame. The output ports of the
// client named by DOZIVEDA_LIVE_CLIENT (default "doziveda") are recorded from song
// frame FROM for LENGTH frames (default: the events' span plus a second) into
// OUT.f32, interleaved float stereo.
//
// Song frames in EVENTS are offsets: the probe adds BASE, the first slice start at
// least one second of song time after it starts, and prints "BASE N" on stdout, so
// the caller can write the same events into a song text. Two clients (a sender and a
// recorder) keep the graph free of a cycle: sender -> live -> recorder, one period.
// Exit 0; 3 when a period went missing between the connections and the end of the
// recording (an xrun: the sender's or the recorder's cycles were not contiguous, so
// an event went late or the capture has a hole; the caller repeats the run); 1 on an
// error.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kLatency = 256;  // the live host's: input at song frame s sounds at s

struct Sent {
    int64_t jackFrame;
    unsigned char bytes[3];
};

struct Probe {
    jack_client_t* sender = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    std::vector<Sent> events;
    size_t next = 0;
    int64_t recordFrom = 0;  // JACK frames
    std::vector<float> recorded;
    std::atomic<size_t> recordedFrames{0};
    std::atomic<bool> connected{false};
    // The next cycle's first frame each client expects, and whether one went missing.
    int64_t senderNext = -1;
    int64_t recorderNext = -1;
    std::atomic<int> missed{0};
};

// Counts a gap in a client's cycles once the graph is complete.
void followCycles(Probe& p, int64_t& next, int64_t start, jack_nframes_t n) {
    if (p.connected.load() && next >= 0 && start != next) p.missed.fetch_add(1);
    next = start + n;
}

int send(jack_nframes_t n, void* self) {
    Probe& p = *static_cast<Probe*>(self);
    void* buffer = jack_port_get_buffer(p.midiOut, n);
    jack_midi_clear_buffer(buffer);
    const int64_t start = jack_last_frame_time(p.sender);
    followCycles(p, p.senderNext, start, n);
    while (p.next < p.events.size() && p.events[p.next].jackFrame < start + n) {
        const Sent& e = p.events[p.next++];
        const int64_t offset = e.jackFrame < start ? 0 : e.jackFrame - start;
        jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), e.bytes, 3);
    }
    return 0;
}

int record(jack_nframes_t n, void* self) {
    Probe& p = *static_cast<Probe*>(self);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(p.in[0], n));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(p.in[1], n));
    const int64_t start = jack_last_frame_time(p.recorder);
    if (p.recordedFrames.load() < p.recorded.size() / 2) followCycles(p, p.recorderNext, start, n);
    size_t done = p.recordedFrames.load();
    const size_t total = p.recorded.size() / 2;
    for (jack_nframes_t i = 0; i < n && done < total; ++i) {
        if (start + i < p.recordFrom + static_cast<int64_t>(done)) continue;
        p.recorded[2 * done] = left[i];
        p.recorded[2 * done + 1] = right[i];
        ++done;
    }
    p.recordedFrames.store(done);
    return 0;
}

jack_client_t* open(const char* name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "live_probe: cannot open a JACK client (status 0x%x)\n", static_cast<unsigned>(status));
        std::exit(1);
    }
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: live_probe ZERO EVENTS OUT.f32 [FROM LENGTH]\n");
        return 1;
    }
    const int64_t zero = std::atoll(argv[1]);
    const char* target = std::getenv("DOZIVEDA_LIVE_CLIENT") != nullptr ? std::getenv("DOZIVEDA_LIVE_CLIENT") : "doziveda";
    Probe p;
    p.sender = open("probe_keys");
    p.recorder = open("probe_ears");
    const int64_t now = jack_frame_time(p.sender);
    const int64_t base = ((now - zero) / 256 + 1 + 44100 / 256) * 256;  // a slice start a second on
    std::ifstream list(argv[2]);
    int64_t frame = 0;
    int status = 0, d1 = 0, d2 = 0;
    int64_t last = 0;
    while (list >> frame >> status >> d1 >> d2) {
        p.events.push_back({zero + base + frame - kLatency,
                            {static_cast<unsigned char>(status), static_cast<unsigned char>(d1),
                             static_cast<unsigned char>(d2)}});
        if (frame > last) last = frame;
    }
    const int64_t from = argc == 6 ? std::atoll(argv[4]) : 0;
    const int64_t length = argc == 6 ? std::atoll(argv[5]) : last + 44100;
    p.recordFrom = zero + base + from;
    p.recorded.assign(static_cast<size_t>(2 * length), 0.0f);
    std::printf("BASE %lld\n", static_cast<long long>(base));
    std::fflush(stdout);

    p.midiOut = jack_port_register(p.sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    p.in[0] = jack_port_register(p.recorder, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    p.in[1] = jack_port_register(p.recorder, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(p.sender, send, &p);
    jack_set_process_callback(p.recorder, record, &p);
    if (jack_activate(p.sender) != 0 || jack_activate(p.recorder) != 0) return 1;
    const std::string live(target);
    if (jack_connect(p.sender, "probe_keys:midi_out", (live + ":midi_in").c_str()) != 0 ||
        jack_connect(p.recorder, (live + ":out_left").c_str(), "probe_ears:in_left") != 0 ||
        jack_connect(p.recorder, (live + ":out_right").c_str(), "probe_ears:in_right") != 0) {
        std::fprintf(stderr, "live_probe: cannot connect to %s\n", target);
        return 1;
    }
    p.connected.store(true);
    const size_t total = p.recorded.size() / 2;
    for (int waited = 0; p.recordedFrames.load() < total; ++waited) {
        if (waited > 60 * 100) {
            std::fprintf(stderr, "live_probe: the recording did not complete\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(p.sender);
    jack_client_close(p.recorder);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    std::fwrite(p.recorded.data(), sizeof(float), p.recorded.size(), out);
    std::fclose(out);
    if (p.missed.load() > 0) {
        std::fprintf(stderr, "live_probe: %d periods went missing\n", p.missed.load());
        return 3;
    }
    return 0;
}
