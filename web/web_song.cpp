// The WebAssembly engine's C entry points: a song loaded from bytes the page or
// render.mjs hands over, rendered N frames at a time. The module exposes these few
// functions and not the engine's types; memory for the arguments comes from the
// module's malloc and free.
//
//   dz_load(image, bytes, samples, bytes, gm, bytes, hasGm) -> song or 0 (dz_error())
//   dz_render(song, pcm, floats, frames, toEnd) -> frames written
//   dz_seek(song, frame) -> the frame playback moved to
//   dz_meters(song) -> 18 floats: the peaks of the last dz_render call
//   dz_event_frames(song) -> frames until the song's last event
//   dz_title(song), dz_author(song) -> UTF-8 text, empty when the song has none
//   dz_free(song)
//
// What composing needs, all on the slice grid as the program's players do it:
//   dz_set_mute(song, mute, solo)      channel bit masks; solo mutes the others
//   dz_set_loop(song, from, to) -> the loop's start, or kNoFrame (cleared)
//   dz_clear_loop(song)
//   dz_loop_here(song, to) -> the loop's start (the song's position), or kNoFrame
//   dz_live_event(song, frame, status, data1, data2) -> 1 taken, 0 refused
//   dz_midi_event(song, frame, status, data1, data2) -> engine events it gave
//   dz_played_count(song), dz_played(song) -> the input events dispatched since
//                                             the last dz_played_clear(song)
//   dz_set_song_events(song, on)       off: the song's own events are silent
//   dz_song_slices(song, channel, slices, count) -> how many of the slices hold
//                                      an event of the song's own on channel
//   dz_position(song) -> the song frame of the next slice
//   dz_advance(song, frames) -> the frame reached by rendering silently
//   dz_capture(song) -> bytes of the playing state at dz_captured(song)
//   dz_restore(song, state, bytes) -> the frame it took over at, or kNoFrame
//   dz_song_length(song) -> the whole-song length once a render reached it, or
//                           kNoFrame
// The audio thread never renders a catch-up: a state made elsewhere takes its
// place between two slices. Two workers make such states in copies of their own
// (other module instances): one makes checkpoints ahead from time 0 and prepares
// the page's jumps from them; one brings an edited version to the playing song
// time. The audio thread restores a state into its own copy of that song, with
// every pointer moved to that copy's memory.
//
// Compressed samples are decoded by the program's own codec unit (libsndfile,
// compiled into the module). samples, when not null, is a decoded-samples file
// (codec/decoded_samples.h) whose records are taken instead; gm is the
// start of the General MIDI collection file (its first dz_gm_bytes_wanted() bytes
// are all the engine reads) when hasGm is set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "authoring/song_metadata.h"
#include "codec/decoded_samples.h"
#include "codec/sndfile_codec.h"
#include "codec/song_end.h"
#include "engine/synth.h"
#include "foundation/render_block.h"
#include "loading/builtin_song_image.h"
#include "render/block_renderer.h"
#include "render/gm_input.h"
#include "render/live_input.h"
#include "render/mute_mask.h"
#include "render/seeker.h"
#include "render/snapshot.h"
#include "song/event_list.h"
#include "song/player.h"
#include "song/sample_bank.h"
#include "song/song_error.h"

namespace doziveda {
namespace {

class MemoryGmSource : public GmSource {
public:
    MemoryGmSource(const uint8_t* bytes, uint32_t size, bool present)
        : bytes_(bytes, bytes + (present ? size : 0)), present_(present) {}

    bool read(std::vector<uint8_t>& bytes, size_t maxBytes) override {
        if (!present_) return false;
        bytes.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(maxBytes, bytes_.size())));
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    bool present_;
};

std::string lastError;

// Checkpoint memory of one song's seeker: a page has far less memory than the
// native player. Past it the seeker keeps every second checkpoint (the interval
// doubles), so later seeks render a little longer.
constexpr size_t kSeekMemoryBytes = size_t{48} << 20;

// Layout of the meters: channels 0..15, then the master's left and right.
constexpr int kMeterChannels = 16;
constexpr int kMeterCount = kMeterChannels + 2;

// No frame: a refused loop or state.
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

// A state's bytes start with the song's key.
constexpr size_t kKeyBytes = sizeof(uint32_t);

// FNV-1a over bytes.
uint32_t mixKey(uint32_t key, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        key ^= bytes[i];
        key *= 16777619u;
    }
    return key;
}

uint32_t mixKey(uint32_t key, uint64_t value) {
    uint8_t bytes[sizeof value];
    for (size_t i = 0; i < sizeof value; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return mixKey(key, bytes, sizeof bytes);
}

}  // namespace

// One loaded song and its playback position. The image, the samples and the
// collection are copies owned here (the loader keeps pointers into the image).
struct WebSong {
    std::vector<uint8_t> image;
    SndfileCodec sndfile;
    ReplayCodec replay;  // records of a decoded-samples file, when one is given
    std::unique_ptr<MemoryGmSource> gm;
    Player player;
    BlockRenderer renderer;
    std::unique_ptr<Seeker> seeker;  // made at frame 0, right after loading
    SongMetadata metadata;           // the song's own title and author
    // Peak absolute levels (0..1) of the last render: each channel's mono send
    // signal, then the 16-bit output per side, as the program's meters take them.
    float meters[kMeterCount] = {};
    // Whole-song length, as `doziveda render` without a length decides it: judged
    // from frame 0, or from the last seek.
    std::unique_ptr<SongEnd> end;
    // What a state must come from: the song image and the sizes of the samples
    // its templates play (a state restored into another song could read past them).
    uint32_t songKey = 0;
    // A loop: at the end of the slice that reaches loopEnd, loopStart is restored.
    bool looping = false;
    uint32_t loopFrom = 0;
    uint32_t loopEnd = 0;
    Snapshot loopStart;
    LiveInput input;
    // The last state made as bytes (dz_capture), and the last one read from bytes
    // (kept to reuse their memory).
    Snapshot exported;
    std::vector<uint8_t> captured;
    Snapshot received;
    // A keyboard's messages with their General MIDI meanings, as the live host reads
    // them, and the input events as they were dispatched (time, status, data1,
    // data2 each), for the page to show and record.
    GmInput keyboard;
    int64_t midiFrame = 0;  // the frame of the message being translated
    std::vector<uint32_t> played;
};

namespace {

// The song image, then the length of every sample a template can play: copies of
// one song loaded the same way agree, wherever their memory lies.
uint32_t songKeyOf(const WebSong& song) {
    uint32_t key = mixKey(2166136261u, song.image.data(), song.image.size());
    for (const SampleBuffer& buffer : song.player.sampleBank().buffers) key = mixKey(key, uint64_t{buffer.length()});
    return mixKey(key, uint64_t{song.player.gmCollection().bytes.size()});
}

}  // namespace

}  // namespace doziveda

using doziveda::WebSong;

extern "C" {

const char* dz_error() {
    return doziveda::lastError.c_str();
}

uint32_t dz_gm_bytes_wanted() {
    return static_cast<uint32_t>(doziveda::GmCollection::kReadBytes);
}

const uint8_t* dz_builtin_image() {
    return doziveda::kBuiltinSongImage;
}

uint32_t dz_builtin_image_bytes() {
    return static_cast<uint32_t>(doziveda::kBuiltinSongImageSize);
}

WebSong* dz_load(const uint8_t* image, uint32_t imageBytes, const uint8_t* samples, uint32_t samplesBytes,
                 const uint8_t* gm, uint32_t gmBytes, int32_t hasGm) {
    using namespace doziveda;
    lastError.clear();
    try {
        auto song = std::make_unique<WebSong>();
        song->image.assign(image, image + imageBytes);
        SampleCodec* codec = &song->sndfile;
        if (samples != nullptr) {
            std::vector<DecodedRecord> records;
            if (!parseDecodedSamples(samples, samplesBytes, records, lastError)) return nullptr;
            song->replay = ReplayCodec(std::move(records));
            codec = &song->replay;
        }
        song->gm = std::make_unique<MemoryGmSource>(gm, gmBytes, hasGm != 0);
        song->player.load(song->image.data(), song->image.size(), {codec, song->gm.get()});
        song->metadata = readSongMetadata(song->image);
        song->renderer.synth = song->player.synth();
        song->renderer.events = song->player.eventList();
        song->renderer.startPlayback();
        song->renderer.input = &song->input;
        song->songKey = songKeyOf(*song);
        song->seeker = std::make_unique<Seeker>(*song->player.synth(), *song->player.eventList(),
                                                Seeker::kDefaultIntervalFrames, kSeekMemoryBytes);
        song->end = std::make_unique<SongEnd>(*song->player.eventList());
        return song.release();
    } catch (const SongError& e) {
        lastError = e.what();
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& e) {
        lastError = e.what();
    }
    return nullptr;
}

uint32_t dz_warning_count(WebSong* song) {
    return static_cast<uint32_t>(song->player.warnings().size());
}

const char* dz_warning(WebSong* song, uint32_t k) {
    return song->player.warnings().at(k).c_str();
}

void dz_set_volume(WebSong* song, float volume) {
    song->renderer.outputVolume = volume;
}

// Renders frames stereo frames, interleaved, into pcm (16-bit; required) and, when floats is
// not null, the float output too, one slice (256 frames) at a time: a caller that
// asks for multiples of 256 stays on the grid of a whole-song render. With toEnd
// set the song ends as a whole-song render ends (the last event, then one second
// of silence or at most 30 s of tail): the return value is then smaller than
// frames once the end is reached, and 0 after.
uint32_t dz_render(WebSong* song, int16_t* pcm, float* floats, uint32_t frames, int32_t toEnd) {
    using namespace doziveda;
    std::fill(std::begin(song->meters), std::end(song->meters), 0.0f);
    if (toEnd != 0 && song->end->end() != SongEnd::kNotYet) return 0;
    const Synth& synth = *song->player.synth();
    int peakLeft = 0;
    int peakRight = 0;
    uint32_t endFed = 0;  // frames already fed to the song's end
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, kSliceFrames);
        int16_t* out = pcm + static_cast<size_t>(done) * 2;
        song->renderer.render(out, n, floats != nullptr ? floats + static_cast<size_t>(done) * 2 : nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            peakLeft = std::max(peakLeft, std::abs(static_cast<int>(out[2 * i])));
            peakRight = std::max(peakRight, std::abs(static_cast<int>(out[2 * i + 1])));
        }
        for (int c = 0; c < kMeterChannels; ++c) {
            const Channel& channel = synth.channels[c];
            if (channel.enabled == 0) continue;  // its send buffer is stale
            float peak = 0.0f;
            for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(channel.sendMono[i]));
            song->meters[c] = std::max(song->meters[c], std::isfinite(peak) ? std::min(peak, 1.0f) : 1.0f);
        }
        // At the loop's end, after this slice's meters (a restore rewrites the send
        // buffers), back to its start.
        EventList& events = *song->player.eventList();
        if (song->looping && static_cast<uint32_t>(events.now) == song->loopEnd) {
            song->loopStart.restore(*song->player.synth(), events);
            song->input.shift(static_cast<int64_t>(song->loopFrom) - static_cast<int64_t>(song->loopEnd));
            // The frames before the return count toward the song's end; those after
            // it start at the loop's start.
            song->end->feed(pcm + static_cast<size_t>(endFed) * 2, done + n - endFed);
            song->end->jumpTo(song->loopFrom);
            endFed = done + n;
        }
        done += n;
    }
    // The float output carries the volume, as the program's float files do; a volume
    // of 1 leaves it as it is, bit for bit.
    const float volume = song->renderer.outputVolume;
    if (floats != nullptr && volume != 1.0f) {
        for (uint32_t i = 0; i < 2 * frames; ++i) floats[i] *= volume;
    }
    song->meters[kMeterChannels] = static_cast<float>(peakLeft) / 32767.0f;
    song->meters[kMeterChannels + 1] = static_cast<float>(peakRight) / 32767.0f;
    const uint32_t kept = endFed + song->end->feed(pcm + static_cast<size_t>(endFed) * 2, frames - endFed);
    return toEnd != 0 ? kept : frames;
}

// Moves playback to frame, rounded down to the slice grid; what dz_render gives
// after it is what a render from time 0 gives from that frame on. The whole-song
// end is judged afresh from there.
uint32_t dz_seek(WebSong* song, uint32_t frame) {
    const uint32_t landed = song->seeker->seek(frame);
    song->end->jumpTo(landed);
    song->input.clear();
    std::fill(std::begin(song->meters), std::end(song->meters), 0.0f);
    return landed;
}

uint32_t dz_event_frames(WebSong* song) {
    return static_cast<uint32_t>(song->end->eventFrames());
}

const float* dz_meters(WebSong* song) {
    return song->meters;
}

// The title and author the compiler stored in the image; empty when it has none.
const char* dz_title(WebSong* song) {
    return song->metadata.title.c_str();
}

const char* dz_author(WebSong* song) {
    return song->metadata.author.c_str();
}

// Mute and solo: bit n is channel n (0..15). A muted channel is computed as ever
// and silenced before the mix and its sends; with any solo channel the others are
// muted. Checkpoints taken under another mask are forgotten (a bus vocoder hears a
// channel's send).
void dz_set_mute(WebSong* song, uint32_t mute, uint32_t solo) {
    const uint32_t mask = doziveda::muteMaskFor(solo & 0xFFFFu, mute & 0xFFFFu);
    doziveda::Synth& synth = *song->player.synth();
    if (synth.muteMask == mask) return;
    synth.muteMask = mask;
    song->seeker->forgetCheckpoints();
}

// Plays from..to over and over: seeks to from (rounded down to the slice grid)
// and, each time the render reaches to (rounded down too), goes back there with
// the song's state as it was there, so every pass is the same. The loop holds for
// renders in multiples of 256 frames, the page's. Returns the loop's start, or
// kNoFrame (and no loop) when to is not past from.
uint32_t dz_set_loop(WebSong* song, uint32_t from, uint32_t to) {
    using namespace doziveda;
    const uint32_t start = from - from % kSliceFrames;
    const uint32_t end = to - to % kSliceFrames;
    song->looping = false;
    if (end <= start) return kNoFrame;
    const uint32_t landed = dz_seek(song, start);
    if (landed != start) return kNoFrame;
    song->loopStart.capture(*song->player.synth(), *song->player.eventList());
    song->loopFrom = start;
    song->loopEnd = end;
    song->looping = true;
    return start;
}

void dz_clear_loop(WebSong* song) {
    song->looping = false;
}

// A loop from the song's position (a slice start, as after dz_restore) to to
// (rounded down to the grid), without moving: the state there is the loop's start.
// A copy that restored a state captured at a loop's start takes the loop over so,
// with no silent render. Returns the loop's start, or kNoFrame (and no loop) when
// the position is not on the grid or to is not past it.
uint32_t dz_loop_here(WebSong* song, uint32_t to) {
    using namespace doziveda;
    const uint32_t start = static_cast<uint32_t>(song->player.eventList()->now);
    const uint32_t end = to - to % kSliceFrames;
    song->looping = false;
    if (start % kSliceFrames != 0 || end <= start) return kNoFrame;
    song->loopStart.capture(*song->player.synth(), *song->player.eventList());
    song->loopFrom = start;
    song->loopEnd = end;
    song->looping = true;
    return start;
}

// A MIDI channel message played live at song frame frame: it acts at the start of
// the slice that holds frame (a late one at the next slice), with the song's own
// events, as the program's live input rule has it.
int32_t dz_live_event(WebSong* song, uint32_t frame, uint32_t status, uint32_t data1, uint32_t data2) {
    return song->input.add(frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                           static_cast<uint8_t>(data2))
               ? 1
               : 0;
}

// A keyboard's message (any MIDI message; system messages are passed over) at song
// frame frame, read with its General MIDI meanings (gm_input.h): what it gives
// acts as dz_live_event's events do. Returns the engine events it gave.
int32_t dz_midi_event(WebSong* song, uint32_t frame, uint32_t status, uint32_t data1, uint32_t data2) {
    using namespace doziveda;
    if (!song->played.capacity()) {
        song->played.reserve(4 * LiveInput::kCapacity);
        song->input.listen({[](void* context, const Event& event) {
                                auto* s = static_cast<WebSong*>(context);
                                s->played.insert(s->played.end(), {static_cast<uint32_t>(event.time), event.status,
                                                                   event.data1, event.data2});
                            },
                            song});
    }
    song->midiFrame = frame;
    int32_t given = 0;
    struct Context {
        WebSong* song;
        int32_t* given;
    } context{song, &given};
    song->keyboard.translate(static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2),
                       {[](void* c, uint8_t s, uint8_t d1, uint8_t d2) {
                            auto* to = static_cast<Context*>(c);
                            if (to->song->input.add(to->song->midiFrame, s, d1, d2)) ++*to->given;
                        },
                        &context});
    return given;
}

uint32_t dz_played_count(WebSong* song) {
    return static_cast<uint32_t>(song->played.size() / 4);
}

const uint32_t* dz_played(WebSong* song) {
    return song->played.data();
}

void dz_played_clear(WebSong* song) {
    song->played.clear();
}

// Whether the song's own events play (on, the default) or are passed over with its
// clock running on, so that only the live input sounds on its instruments. Seeks
// follow the same rule (the checkpoints are made again).
void dz_set_song_events(WebSong* song, int32_t on) {
    song->renderer.songEvents = on != 0;
    song->seeker->setSongEvents(on != 0);
}

// How many of the slices (their first frames, count of them) hold an event of the
// song's own on channel: where a part played over the song shares a slice with the
// song's events on its channel, written into the song its order there follows the
// text, not the play.
uint32_t dz_song_slices(WebSong* song, uint32_t channel, const uint32_t* slices, uint32_t count) {
    using namespace doziveda;
    const EventList& events = *song->player.eventList();
    const auto begin = events.items.begin();
    const auto end = begin + std::min<size_t>(events.count, events.items.size());
    uint32_t shared = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const int64_t from = slices[k] - slices[k] % kSliceFrames;
        auto at = std::lower_bound(begin, end, from, [](const Event& e, int64_t t) { return e.time < t; });
        for (; at != end && at->time < from + kSliceFrames; ++at) {
            if ((at->status & 0x0F) == channel) {
                ++shared;
                break;
            }
        }
    }
    return shared;
}

uint32_t dz_position(WebSong* song) {
    return static_cast<uint32_t>(song->player.eventList()->now);
}

// Renders frames (rounded down to whole slices) silently from the current
// position, with the song's events unless dz_set_song_events turned them off, as
// a seek renders; returns the frame reached. Nothing is output and the whole-song
// end is not judged: this is for a copy of the song that makes checkpoints or
// prepares a jump.
uint32_t dz_advance(WebSong* song, uint32_t frames) {
    using namespace doziveda;
    Synth& synth = *song->player.synth();
    EventList& events = *song->player.eventList();
    float left[kSliceFrames];
    float right[kSliceFrames];
    for (uint32_t k = 0; k < frames / kSliceFrames; ++k) {
        if (song->renderer.songEvents) {
            events.advance(synth, kSliceFrames);
        } else {
            LiveInput::advance(synth, events, kSliceFrames, false, nullptr);  // the song's events passed over
        }
        synth.render(left, right, kSliceFrames);
    }
    song->seeker->forgetPosition();
    return static_cast<uint32_t>(events.now);
}

// The playing state as bytes at dz_captured(song), valid until the next call: the
// song's key (32-bit little-endian), then the snapshot's bytes (render/snapshot.h).
// For another copy of the same song: the worker that makes checkpoints and
// prepares jumps, the one that brings an edited version to the playing time, the
// audio thread that takes either.
uint32_t dz_capture(WebSong* song) {
    using namespace doziveda;
    song->exported.capture(*song->player.synth(), *song->player.eventList());
    song->exported.toBytes(song->captured);
    song->captured.insert(song->captured.begin(), kKeyBytes, 0);
    for (size_t i = 0; i < kKeyBytes; ++i) song->captured[i] = static_cast<uint8_t>(song->songKey >> (8 * i));
    return static_cast<uint32_t>(song->captured.size());
}

const uint8_t* dz_captured(WebSong* song) {
    return song->captured.data();
}

// Takes a state dz_capture made in any copy of the same song, in this module
// instance or another: the pointers are always moved to this copy's own (two
// instances may hold their synthesisers at equal addresses). Playback goes on from
// the state's frame as a render from time 0 does there; the whole-song end is
// judged afresh from there. Bytes that are not a state of this song on the slice
// grid are refused (kNoFrame, dz_error()) and nothing changes. The mute mask stays
// this song's.
uint32_t dz_restore(WebSong* song, const uint8_t* state, uint32_t bytes) {
    using namespace doziveda;
    lastError.clear();
    if (bytes < kKeyBytes || !song->received.fromBytes(state + kKeyBytes, bytes - kKeyBytes)) {
        lastError = "not a playing state";
        return kNoFrame;
    }
    uint32_t key = 0;
    for (size_t i = 0; i < kKeyBytes; ++i) key |= uint32_t{state[i]} << (8 * i);
    if (key != song->songKey || song->received.eventCursor() > song->player.eventList()->count ||
        song->received.frame() % kSliceFrames != 0) {
        lastError = "not a playing state of this song";
        return kNoFrame;
    }
    song->received.restore(*song->player.synth(), *song->player.eventList());
    const auto frame = static_cast<uint32_t>(song->received.frame());
    song->seeker->forgetPosition();
    song->end->jumpTo(frame);
    song->input.clear();
    std::fill(std::begin(song->meters), std::end(song->meters), 0.0f);
    return frame;
}

// The song's length in frames as a whole-song render ends it, once dz_render has
// reached its end; kNoFrame before. Judged from the last load, seek or restore:
// from a frame at least one second before the song's last event it is the length
// a render from time 0 finds (the second of silence that ends a song lies after
// that event).
uint32_t dz_song_length(WebSong* song) {
    using namespace doziveda;
    const uint64_t end = song->end->end();
    return end == SongEnd::kNotYet ? kNoFrame : static_cast<uint32_t>(end);
}

void dz_free(WebSong* song) {
    delete song;
}

}  // extern "C"
