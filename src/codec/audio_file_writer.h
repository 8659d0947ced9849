// AudioFileWriter: writes rendered frames to a file whose format follows its name:
// .raw (headerless signed 16-bit little-endian, interleaved left/right), .wav (16-bit
// WAV), .flac (16-bit FLAC), .f32 (headerless 32-bit float little-endian, the
// synthesiser's output before conversion). All through libsndfile, at 44100 Hz
// stereo, to an OutputFile: a new or regular file appears under its name only when
// finish() succeeds (it is written to a temporary file beside it and renamed, so a
// failed render leaves nothing behind).
//
// The name "-" is standard output, in the kind given. Standard output and any other
// output that is no regular file (a device, a FIFO) are written directly: raw and
// float frames stream out as they come; WAV and FLAC are held in memory until
// finish(), because their headers need the length first (libsndfile cannot write
// them to a pipe).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/output_file.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace doziveda {

enum class AudioFileKind { Raw, Wav, Flac, Float32 };

class AudioFileWriter {
public:
    // The kind for a file name, by extension; false when the extension is unknown.
    static bool kindForPath(const std::string& path, AudioFileKind& kind);
    // The kind for a type name: "raw", "wav", "flac" or "f32"; false for others.
    static bool kindForName(const std::string& name, AudioFileKind& kind);
    static constexpr const char* kStandardOutput = "-";

    AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;
    ~AudioFileWriter();  // abandons an unfinished file

    // Opens the output (standard output, for "-"), in the kind its name tells;
    // throws std::runtime_error with a message.
    void open(const std::string& path);
    // The same in the kind given, whatever the name.
    void open(const std::string& path, AudioFileKind kind);
    AudioFileKind kind() const { return kind_; }
    bool wantsFloat() const { return kind_ == AudioFileKind::Float32; }

    void write(const int16_t* frames, uint32_t count);
    void writeFloat(const float* frames, uint32_t count);

    // Closes and renames into place (or writes out what a direct output still
    // waits for); throws std::runtime_error.
    void finish();

private:
    void abandon();
    // How messages name the output: "'PATH'" or "standard output".
    std::string name() const;

    struct Memory;
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<Memory> memory_;  // WAV or FLAC for a direct output
    sf_private_tag* file_ = nullptr;
    AudioFileKind kind_ = AudioFileKind::Raw;
};

}  // namespace doziveda
