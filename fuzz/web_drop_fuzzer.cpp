// The web player's entry points for a dropped file, built natively: the page hands
// a song text or a MIDI file to dz_compile (the toolchain module) and plays what
// comes back, or hands a song image, with or without a decoded-samples file, to
// dz_load (the engine module); then it renders, seeks and reads the meters, the
// title and the warnings, and jumps as the page does: its state as bytes
// (dz_snapshot), restored (dz_restore) whole and refused when cut short; last,
// the input itself is offered as a state, which must be refused or read within
// its bytes. Both modules' sources are compiled into this one file,
// as the page uses them one after the other.
//
// The first byte of the input chooses the path:
//   0  the rest is a song image
//   1  the rest is a 32-bit little-endian length N, an image of N bytes and a
//      decoded-samples file
//   2  the rest is a dropped song text or MIDI file ("dropped.toml")
// The last two bytes, times 256 frames, are where playback seeks to.
#include <cstdint>
#include <cstring>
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

// The page's jumps: a state exported as bytes, refused cut short, restored whole,
// played on.
void jump(WebSong* song, uint32_t seekSlice, std::vector<int16_t>& pcm) {
    const uint32_t size = dz_snapshot(song);
    const std::vector<uint8_t> state(dz_snapshot_data(song), dz_snapshot_data(song) + size);
    const uint32_t shorter = size - 1 - seekSlice % size;
    if (dz_restore(song, state.data(), shorter) >= 0) __builtin_trap();
    dz_advance(song, 512);
    if (dz_restore(song, state.data(), size) < 0) __builtin_trap();
    dz_render(song, pcm.data(), nullptr, 1024, 1);
}

void play(WebSong* song, uint32_t seekSlice, const uint8_t* data, size_t size) {
    std::vector<int16_t> pcm;
    std::vector<float> floats;
    for (uint32_t frames : kRequests) {
        pcm.resize(size_t(frames) * 2);
        floats.resize(size_t(frames) * 2);
        dz_render(song, pcm.data(), floats.data(), frames, 1);
    }
    dz_set_volume(song, 0.5f);
    dz_seek(song, (seekSlice % kMaxSeekSlices) * 256);
    dz_render(song, pcm.data(), nullptr, 1024, 1);
    jump(song, seekSlice, pcm);
    volatile size_t seen = std::strlen(dz_title(song)) + std::strlen(dz_author(song)) + dz_event_frames(song);
    for (uint32_t k = 0; k < dz_warning_count(song); ++k) seen = seen + std::strlen(dz_warning(song, k));
    for (int c = 0; c < 18; ++c) seen = seen + (dz_meters(song)[c] > 0.5f);
    (void)seen;
    // Whatever a restore of these bytes takes in, the song is not rendered after it.
    dz_restore(song, data, static_cast<uint32_t>(size));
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
        const uint8_t* image = dz_compile(reinterpret_cast<const char*>(rest), static_cast<uint32_t>(restBytes),
                                          "dropped.toml");
        if (image == nullptr) return 0;
        // The page copies the image out of the toolchain module into the engine's.
        const std::vector<uint8_t> copy(image, image + dz_compiled_bytes());
        song = dz_load(copy.data(), static_cast<uint32_t>(copy.size()), nullptr, 0, nullptr, 0, 0);
    }
    if (song != nullptr) play(song, seekSlice, data, size);
    return 0;
}
