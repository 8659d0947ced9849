// doziveda_samples: decodes the compressed-sample records of a song natively and
// writes their PCM as a decoded-samples file (decoded_samples.h) for the
// WebAssembly engine, which takes them (render.mjs --samples) in place of its own
// decoding.
//
//   doziveda_samples [SONG] -o OUT.pcm     (no SONG: the built-in song; "-o -": stdout)
//
// Exit codes as the program's: 0 written, 1 "error: ..." for a song or file that
// cannot be read or written, 2 usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/decoded_samples.h"
#include "codec/sndfile_codec.h"
#include "loading/song_source.h"
#include "song/player.h"
#include "song/song_error.h"

using namespace doziveda;

namespace {

constexpr const char* kUsage =
    "usage: doziveda_samples [SONG] -o OUT.pcm   (no SONG: the built-in song; -o -: stdout)\n";

int usage(const std::string& message) {
    std::fprintf(stderr, "%s\n%s", message.c_str(), kUsage);
    return 2;
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            throw CommandError("cannot write the standard output");
        }
        return;
    }
    // Written beside the target, then renamed: a failure leaves no partial file.
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw CommandError("cannot write '" + path + "'");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) {
        std::remove(temporary.c_str());
        throw CommandError("cannot write '" + path + "'");
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw CommandError("cannot write '" + path + "'");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string song;
    std::string output;
    bool songGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return usage("-o needs a file name");
            output = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else if (!songGiven) {
            song = arg;
            songGiven = true;
        } else {
            return usage("more than one song named");
        }
    }
    if (output.empty()) return usage("-o is required");
    try {
        SongInput input = readSongInput(song);
        SndfileCodec sndfile;
        RecordingCodec codec(sndfile);
        Player player;
        try {
            // The General MIDI collection plays no part in the records.
            player.load(input.image.data(), input.image.size(), {&codec, nullptr});
        } catch (const SongError& e) {
            throw CommandError(input.name + ": " + e.what());
        }
        writeAll(output, encodeDecodedSamples(codec.records()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
