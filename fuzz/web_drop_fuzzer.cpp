// The web player's entry points for a dropped file, built natively: the page hands
// a song text or a MIDI file to dz_compile (the toolchain module) and plays what
// comes back, or hands a song image, with or without a decoded-samples file, to
// dz_load (the engine module); then it renders, seeks and reads the meters, the
// title and the warnings, and jumps as the page does: its state as bytes
// (dz_capture), restored (dz_restore) whole and refused when cut short; last,
// the input itself is offered as a state, which must be refused or read within
// its bytes; the length a render found (dz_song_length) is where it stopped.
// Both modules' sources are compiled into this one file,
// as the page uses them one after the other.
//
// The first byte of the input chooses the path:
//   0  the rest is a song image (also opened in the editor: dz_decompile)
//   1  the rest is a 32-bit little-endian length N, an image of N bytes and a
//      decoded-samples file
//   2  the rest is a dropped song text or MIDI file ("dropped.toml"); a MIDI file
//      is also opened in the editor: its arranged text (dz_arrange) is compiled
// The last two bytes, times 256 frames, are where playback seeks to; their bits
// also choose the muted and soloed channels, a loop there and live notes in it.
// Then the state is captured and restored: what plays after the restore must be
// what played after the capture, and a cut state must be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

// The modules' sources are meant to be files of their own: their local types are
// used across both here, which GCC warns about and which is harmless in one program.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
// Each module has its own dz_error and last message; here the toolchain's are renamed.
#define dz_error dz_compile_error
#define lastError compileLastError
#include "../web/web_compile.cpp"
#undef lastError
#undef dz_error
#include "../web/web_song.cpp"

namespace doziveda {

// The engine module carries the built-in song; the page's drop path never asks for it.
const uint8_t kBuiltinSongImage[] = {0};
const size_t kBuiltinSongImageSize = 0;

}  // namespace doziveda

namespace {

constexpr uint32_t kRequests[] = {1000, 256, 2840};  // 4096 frames, slices cut three ways
constexpr uint32_t kMaxSeekSlices = 128;             // at most 32768 frames rendered silently

// The page's jumps: a state captured, refused cut short, restored whole after the
// song moved on (dz_advance, as the worker renders), played on.
void jump(WebSong* song, uint32_t seekSlice, std::vector<int16_t>& pcm) {
    const uint32_t size = dz_capture(song);
    const std::vector<uint8_t> state(dz_captured(song), dz_captured(song) + size);
    const uint32_t shorter = size - 1 - seekSlice % size;
    if (dz_restore(song, state.data(), shorter) != doziveda::kNoFrame) std::abort();
    dz_advance(song, 512);
    if (dz_restore(song, state.data(), size) == doziveda::kNoFrame) std::abort();
    dz_render(song, pcm.data(), nullptr, 1024, 1);
}

// Mute, solo, a loop of one to four slices from the seek's place, live notes in it;
// then a state captured and restored.
void compose(WebSong* song, uint32_t seekSlice) {
    std::vector<int16_t> pcm(2 * 2048);
    const uint32_t from = (seekSlice % kMaxSeekSlices) * 256;
    const uint32_t channel = seekSlice % 16;
    dz_set_mute(song, seekSlice * 0x9E37u, (seekSlice & 1) != 0 ? 1u << channel : 0u);
    dz_set_loop(song, from + 100, from + 100 + 256 * (1 + seekSlice % 4));
    dz_live_event(song, from + 300, 0x90 | channel, 60, 100);
    dz_live_event(song, from + 700, 0x80 | channel, 60, 0);
    dz_live_event(song, from + 900, 0xB0 | channel, seekSlice % 40, 64);
    // A keyboard's messages: the pedal, a note under it, its release, pitch bend
    // (dropped), all notes off; every other pass without the song's own events.
    dz_set_song_events(song, (seekSlice & 2) != 0 ? 0 : 1);
    dz_midi_event(song, from + 400, 0xB0 | channel, 64, 127);
    dz_midi_event(song, from + 500, 0x90 | channel, 62, 90);
    dz_midi_event(song, from + 600, 0x80 | channel, 62, 0);
    dz_midi_event(song, from + 650, 0xE0 | channel, 0, 64);
    dz_midi_event(song, from + 800, 0xB0 | channel, 123, 0);
    dz_render(song, pcm.data(), nullptr, 2048, 1);
    volatile uint32_t played = dz_played_count(song) + (dz_played_count(song) > 0 ? dz_played(song)[0] : 0);
    (void)played;
    dz_played_clear(song);
    dz_set_song_events(song, 1);
    const uint32_t slices[] = {from, from + 300, 0xFFFFFFFFu};
    volatile uint32_t shared = dz_song_slices(song, channel, slices, 3);
    (void)shared;

    const uint32_t bytes = dz_capture(song);
    const auto* at = reinterpret_cast<const uint8_t*>(dz_captured(song));
    const std::vector<uint8_t> state(at, at + bytes);
    const uint32_t frame = dz_position(song);
    std::vector<int16_t> first(2 * 1024);
    std::vector<int16_t> again(2 * 1024);
    dz_render(song, first.data(), nullptr, 1024, 0);
    if (dz_restore(song, state.data(), bytes) != frame) std::abort();
    dz_render(song, again.data(), nullptr, 1024, 0);
    if (first != again) std::abort();
    const uint32_t cut = 4 * (1 + seekSlice % 8);
    if (dz_restore(song, state.data(), bytes - cut) != doziveda::kNoFrame) std::abort();
    // A loop taken over at a restored state's frame, as the audio thread takes it
    // over with a new version.
    if (dz_restore(song, state.data(), bytes) != frame) std::abort();
    if (dz_loop_here(song, frame + 256 * (1 + seekSlice % 3)) != frame) std::abort();
    dz_render(song, again.data(), nullptr, 1024, 0);
    dz_clear_loop(song);
}

void play(WebSong* song, uint32_t seekSlice, const uint8_t* data, size_t size) {
    std::vector<int16_t> pcm;
    std::vector<float> floats;
    uint32_t asked = 0;
    uint32_t kept = 0;
    for (uint32_t frames : kRequests) {
        pcm.resize(size_t(frames) * 2);
        floats.resize(size_t(frames) * 2);
        kept += dz_render(song, pcm.data(), floats.data(), frames, 1);
        asked += frames;
    }
    // The length is known once the renders from frame 0 have passed the song's end,
    // and it is where they stopped.
    const uint32_t length = dz_song_length(song);
    if (length != doziveda::kNoFrame ? length != kept : kept < asked) std::abort();
    dz_set_volume(song, 0.5f);
    dz_seek(song, (seekSlice % kMaxSeekSlices) * 256);
    dz_render(song, pcm.data(), nullptr, 1024, 1);
    jump(song, seekSlice, pcm);
    volatile size_t seen = std::strlen(dz_title(song)) + std::strlen(dz_author(song)) + dz_event_frames(song);
    for (uint32_t k = 0; k < dz_warning_count(song); ++k) seen = seen + std::strlen(dz_warning(song, k));
    for (int c = 0; c < 18; ++c) seen = seen + (dz_meters(song)[c] > 0.5f);
    (void)seen;
    compose(song, seekSlice);
    // Whatever a restore of these bytes takes in, the song is not rendered after it.
    // They are offered as they come, and behind this song's key (the first bytes of
    // its own state), which takes them past the key's check to the snapshot's.
    dz_restore(song, data, static_cast<uint32_t>(size));
    std::vector<uint8_t> keyed(dz_captured(song), dz_captured(song) + 4);
    keyed.insert(keyed.end(), data, data + size);
    dz_restore(song, keyed.data(), static_cast<uint32_t>(keyed.size()));
    dz_free(song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool folders = [] {
        presetFolder = DOZIVEDA_SOURCE_DIR "/presets";
        songFolder = (doziveda::fuzz::scratchFolder() / "song").string() + "/";
        return true;
    }();
    (void)folders;
    if (size < 3) return 0;
    const uint32_t seekSlice = uint32_t{data[size - 2]} | uint32_t{data[size - 1]} << 8;
    const uint8_t mode = data[0] % 3;
    const uint8_t* rest = data + 1;
    const size_t restBytes = size - 1;
    WebSong* song = nullptr;
    if (mode == 0) {
        // The editor opens an image as its decompiled text.
        if (const char* text = dz_decompile(rest, static_cast<uint32_t>(restBytes), "dropped.bin")) {
            volatile size_t length = std::strlen(text);
            (void)length;
        }
        song = dz_load(rest, static_cast<uint32_t>(restBytes), nullptr, 0, nullptr, 0, 0);
    } else if (mode == 1) {
        if (restBytes < 4) return 0;
        uint32_t imageBytes;
        std::memcpy(&imageBytes, rest, 4);
        if (imageBytes > restBytes - 4) return 0;
        const uint8_t* samples = rest + 4 + imageBytes;
        song = dz_load(rest + 4, imageBytes, samples, static_cast<uint32_t>(restBytes - 4 - imageBytes), nullptr, 0,
                       0);
    } else {
        const char* dropped = reinterpret_cast<const char*>(rest);
        if (const char* text = dz_arrange(dropped, static_cast<uint32_t>(restBytes), "dropped.mid")) {
            // The editor's way in: the arranged text, which imports the file kept beside it.
            const std::string arranged = text;
            dz_compile(arranged.data(), static_cast<uint32_t>(arranged.size()), "arranged.toml");
        }
        const uint8_t* image = dz_compile(dropped, static_cast<uint32_t>(restBytes), "dropped.toml");
        if (image == nullptr) return 0;
        // The page copies the image out of the toolchain module into the engine's.
        const std::vector<uint8_t> copy(image, image + dz_compiled_bytes());
        song = dz_load(copy.data(), static_cast<uint32_t>(copy.size()), nullptr, 0, nullptr, 0, 0);
    }
    if (song != nullptr) play(song, seekSlice, data, size);
    return 0;
}
