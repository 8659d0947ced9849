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
//   dz_advance(song, frames) -> the frame reached by rendering silently
//   dz_snapshot(song) -> bytes of the playing state (dz_snapshot_data(song))
//   dz_restore(song, bytes, size) -> the frame restored, or -1 (dz_error())
//   dz_free(song)
//
// Compressed samples are decoded by the program's own codec unit (libsndfile,
// compiled into the module). samples, when not null, is a decoded-samples file
// (audio/decoded_samples.h) whose records are taken instead; gm is the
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

#include "app/builtin_song_image.h"
#include "audio/block_renderer.h"
#include "audio/song_end.h"
#include "authoring/song_metadata.h"
#include "audio/decoded_samples.h"
#include "audio/seeker.h"
#include "audio/snapshot.h"
#include "audio/sndfile_codec.h"
#include "engine/render_block.h"
#include "engine/synth.h"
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
    // The last state exported as bytes, and the last one read from bytes (kept to
    // reuse their memory).
    Snapshot exported;
    std::vector<uint8_t> exportedBytes;
    Snapshot received;
};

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
    const uint32_t kept = song->end->feed(pcm, frames);
    return toEnd != 0 ? kept : frames;
}

// Moves playback to frame, rounded down to the slice grid; what dz_render gives
// after it is what a render from time 0 gives from that frame on. The whole-song
// end is judged afresh from there.
uint32_t dz_seek(WebSong* song, uint32_t frame) {
    const uint32_t landed = song->seeker->seek(frame);
    song->end->jumpTo(landed);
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

// Renders frames (rounded down to whole slices) silently from the current
// position, with the song's events, as a seek renders; returns the frame reached.
// Nothing is output and the whole-song end is not judged: this is for a copy of
// the song that makes checkpoints or prepares a jump.
uint32_t dz_advance(WebSong* song, uint32_t frames) {
    using namespace doziveda;
    Synth& synth = *song->player.synth();
    EventList& events = *song->player.eventList();
    float left[kSliceFrames];
    float right[kSliceFrames];
    for (uint32_t k = 0; k < frames / kSliceFrames; ++k) {
        events.advance(synth, kSliceFrames);
        synth.render(left, right, kSliceFrames);
    }
    song->seeker->forgetPosition();
    return static_cast<uint32_t>(events.now);
}

// The playing state as bytes (audio/snapshot.h) for another instance of the module
// holding the same song; returns their size, the bytes at dz_snapshot_data(song)
// until the next call.
uint32_t dz_snapshot(WebSong* song) {
    song->exported.capture(*song->player.synth(), *song->player.eventList());
    song->exported.toBytes(song->exportedBytes);
    return static_cast<uint32_t>(song->exportedBytes.size());
}

const uint8_t* dz_snapshot_data(WebSong* song) {
    return song->exportedBytes.data();
}

// Puts back a state dz_snapshot made in another instance of the same song (the
// pointers are always moved: two instances may have equal addresses). Bytes that
// do not describe a state of this song are refused (-1) and nothing changes.
// Returns the frame the song is at, on the slice grid; the whole-song end is
// judged afresh from there.
int32_t dz_restore(WebSong* song, const uint8_t* bytes, uint32_t size) {
    using namespace doziveda;
    lastError.clear();
    if (!song->received.fromBytes(bytes, size)) {
        lastError = "not a playing state of this build";
        return -1;
    }
    if (song->received.eventCursor() > song->player.eventList()->count ||
        song->received.frame() % kSliceFrames != 0) {
        lastError = "not a playing state of this song";
        return -1;
    }
    song->received.restore(*song->player.synth(), *song->player.eventList());
    song->seeker->forgetPosition();
    song->end->jumpTo(static_cast<uint32_t>(song->received.frame()));
    std::fill(std::begin(song->meters), std::end(song->meters), 0.0f);
    return song->received.frame();
}

void dz_free(WebSong* song) {
    delete song;
}

}  // extern "C"
