// Song texts from outside: the compiler in memory, then the loader over the image it
// wrote. Files a text names are looked up only inside a private folder that holds
// the built-in song's MIDI file and samples, the presets, a record file and a small
// SoundFont (the General MIDI collection the compile is given): an input naming an
// absolute path or a path through ".." is skipped, so the run never reads the rest
// of the machine. A SongCompileError is the expected answer to a bad text; an image
// the compiler wrote that the loader then refuses is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/sample_import.h"
#include "authoring/sample_record_file.h"
#include "authoring/song_compiler.h"
#include "codec/sndfile_codec.h"
#include "fuzz_support.h"
#include "song/player.h"
#include "song/song_error.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void putU16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void putU32(Bytes& out, uint32_t v) {
    putU16(out, v & 0xFFFFu);
    putU16(out, v >> 16);
}

Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    putU32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
    return out;
}

// A SoundFont 2 file with two samples, "Sine" (looped) and "Click", in 2,000 points.
Bytes smallSoundFont() {
    Bytes smpl;
    for (int i = 0; i < 2000; ++i) putU16(smpl, uint16_t((i * 977) & 0xFFFF));
    Bytes shdr;
    const auto header = [&shdr](const char* name, uint32_t start, uint32_t end, uint32_t loopStart, uint32_t loopEnd,
                                uint16_t type) {
        char field[20] = {};
        std::snprintf(field, sizeof field, "%s", name);
        shdr.insert(shdr.end(), field, field + 20);
        for (uint32_t v : {start, end, loopStart, loopEnd, 22050u}) putU32(shdr, v);
        shdr.push_back(60);
        shdr.push_back(0);
        putU16(shdr, 0);
        putU16(shdr, type);
    };
    header("Sine", 0, 1000, 100, 900, 1);
    header("Click", 1000, 1990, 0, 0, 1);
    header("EOS", 0, 0, 0, 0, 0);
    Bytes info{'I', 'N', 'F', 'O'};
    const Bytes ifil = chunk("ifil", {2, 0, 1, 0});
    info.insert(info.end(), ifil.begin(), ifil.end());
    Bytes sdta{'s', 'd', 't', 'a'};
    const Bytes smplChunk = chunk("smpl", smpl);
    sdta.insert(sdta.end(), smplChunk.begin(), smplChunk.end());
    Bytes pdta{'p', 'd', 't', 'a'};
    const Bytes shdrChunk = chunk("shdr", shdr);
    pdta.insert(pdta.end(), shdrChunk.begin(), shdrChunk.end());
    Bytes form{'s', 'f', 'b', 'k'};
    for (const Bytes& list : {chunk("LIST", info), chunk("LIST", sdta), chunk("LIST", pdta)}) {
        form.insert(form.end(), list.begin(), list.end());
    }
    return chunk("RIFF", form);
}

// The folder the song text sits in, with the files it may name.
const fs::path& songFolder() {
    static const fs::path folder = [] {
        const fs::path dir = doziveda::fuzz::scratchFolder();
        const fs::path source = DOZIVEDA_SOURCE_DIR;
        fs::create_directories(dir / "samples");
        fs::copy(source / "presets", dir / "presets", fs::copy_options::recursive);
        fs::copy_file(source / "songs/doziveda/doziveda.mid", dir / "doziveda.mid");
        for (const char* name : {"doziveda.wav", "byline.wav"}) {
            fs::copy_file(source / "songs/doziveda/samples" / name, dir / "samples" / name);
        }
        doziveda::fuzz::writeFile(dir / "gm.sf2", smallSoundFont());
        std::vector<float> tone(600);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(i % 50) / 50.0f - 0.5f;
        const doziveda::EncodedSample record =
            doziveda::encodeSample(tone, 11025, {.encoding = doziveda::SampleEncoding::Pcm16});
        doziveda::fuzz::writeFile(dir / "record.wav", doziveda::wrapSampleRecord(record.header, record.data));
        return dir;
    }();
    return folder;
}

// False when a string of the document could name a file outside the folder.
bool confined(const toml::node& node) {
    if (const auto* text = node.as_string()) {
        const fs::path path(text->get());
        if (path.is_absolute()) return false;
        for (const fs::path& part : path) {
            if (part == "..") return false;
        }
        return true;
    }
    if (const auto* table = node.as_table()) {
        for (auto&& [key, value] : *table) {
            if (!confined(value)) return false;
        }
    }
    if (const auto* array = node.as_array()) {
        for (const toml::node& value : *array) {
            if (!confined(value)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path& folder = songFolder();
    try {
        if (!confined(toml::parse(text))) return 0;
    } catch (const toml::parse_error&) {
        // The compiler reports it.
    }
    SongCompileOptions options;
    options.soundFont = (folder / "gm.sf2").string();
    CompiledSong song;
    try {
        song = compileSongText(text, (folder / "song.toml").string(), options);
    } catch (const SongCompileError&) {
        return 0;
    }
    SndfileCodec codec;
    Player player;
    try {
        player.load(song.image.data(), song.image.size(), {&codec, nullptr});
    } catch (const SongError& e) {
        std::fprintf(stderr, "the compiled image is refused by the loader: %s\n", e.what());
        std::abort();
    }
    return 0;
}
