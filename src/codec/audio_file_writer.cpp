/*
 * Maps a file name or type name to one of four libsndfile formats and writes 16-bit or float
 * stereo frames at 44100 Hz into an OutputFile. open picks the destination: for a direct output in
 * WAV or FLAC, libsndfile writes into an in-memory file whose bytes reach the output only in
 * finish; otherwise it writes straight to the output's descriptor. Calls go open, then any number
 * of write or writeFloat, then finish; abandon, also run by the destructor, closes the handle and
 * drops the memory image and the output.
 */
#include "codec/audio_file_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "codec/memory_sound_file.h"

namespace doziveda {

struct AudioFileWriter::Memory {
    MemorySoundFile file;
};

namespace {

// Only the text is lowered, so the suffix must be given in lowercase: "Song.WAV" matches ".wav".
bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    if (text.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = text[text.size() - s.size() + i];
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(c))) != s[i]) return false;
    }
    return true;
}

int sndfileFormat(AudioFileKind kind) {
    switch (kind) {
        case AudioFileKind::Raw: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        case AudioFileKind::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFileKind::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case AudioFileKind::Float32: return SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    }
    return 0;
}

}  // namespace

// On false, kind is left as it was.
bool AudioFileWriter::kindForPath(const std::string& path, AudioFileKind& kind) {
    if (endsWith(path, ".raw")) {
        kind = AudioFileKind::Raw;
    } else if (endsWith(path, ".wav")) {
        kind = AudioFileKind::Wav;
    } else if (endsWith(path, ".flac")) {
        kind = AudioFileKind::Flac;
    } else if (endsWith(path, ".f32")) {
        kind = AudioFileKind::Float32;
    } else {
        return false;
    }
    return true;
}

// Unlike kindForPath this is case-sensitive: "WAV" is refused.
bool AudioFileWriter::kindForName(const std::string& name, AudioFileKind& kind) {
    if (name == "raw") {
        kind = AudioFileKind::Raw;
    } else if (name == "wav") {
        kind = AudioFileKind::Wav;
    } else if (name == "flac") {
        kind = AudioFileKind::Flac;
    } else if (name == "f32") {
        kind = AudioFileKind::Float32;
    } else {
        return false;
    }
    return true;
}

AudioFileWriter::AudioFileWriter() = default;

AudioFileWriter::~AudioFileWriter() {
    abandon();
}

void AudioFileWriter::open(const std::string& path) {
    AudioFileKind kind;
    if (!kindForPath(path, kind)) {
        throw std::runtime_error("cannot tell the output format of '" + path + "': use .raw, .wav, .flac or .f32");
    }
    open(path, kind);
}

void AudioFileWriter::open(const std::string& path, AudioFileKind kind) {
    kind_ = kind;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = sndfileFormat(kind_);
    if (path == kStandardOutput) {
        output_ = std::make_unique<OutputFile>(STDOUT_FILENO, "standard output");
    } else {
        output_ = std::make_unique<OutputFile>(path);
    }
    // WAV and FLAC headers need the length, which a device or pipe cannot seek back to write. A
    // regular output is a temporary file, so sf_open_fd can write it in place; SF_FALSE leaves the
    // descriptor for OutputFile to close.
    if (output_->direct() && (kind_ == AudioFileKind::Wav || kind_ == AudioFileKind::Flac)) {
        memory_ = std::make_unique<Memory>();
        file_ = memory_->file.open(SFM_WRITE, &info);
    } else {
        file_ = sf_open_fd(output_->fd(), SFM_WRITE, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        // The message is built before abandon, which resets output_; after that, name() would only
        // say "the output".
        const std::string what = "cannot write " + name() + ": " + sf_strerror(nullptr);
        abandon();
        throw std::runtime_error(what);
    }
}

std::string AudioFileWriter::name() const {
    return output_ ? output_->name() : std::string("the output");
}

void AudioFileWriter::write(const int16_t* frames, uint32_t count) {
    // count is in frames, each a left and right sample; any short write is an error.
    if (sf_writef_short(file_, frames, count) != static_cast<sf_count_t>(count)) {
        throw std::runtime_error("cannot write " + name() + ": " + sf_strerror(file_));
    }
}

void AudioFileWriter::writeFloat(const float* frames, uint32_t count) {
    if (sf_writef_float(file_, frames, count) != static_cast<sf_count_t>(count)) {
        throw std::runtime_error("cannot write " + name() + ": " + sf_strerror(file_));
    }
}

void AudioFileWriter::finish() {
    // Closing is what completes the WAV or FLAC header, in memory too. file_ is cleared at once so
    // that abandon never closes it a second time.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        const std::string what = "cannot finish " + name() + ": " + sf_error_number(closed);
        abandon();
        throw std::runtime_error(what);
    }
    try {
        if (memory_) {
            output_->write(memory_->file.bytes.data(), memory_->file.bytes.size());
            memory_.reset();
        }
        output_->commit();
    } catch (const std::runtime_error&) {
        abandon();
        throw;
    }
    // After commit the output's destructor no longer unlinks anything; name() now falls back to
    // "the output".
    output_.reset();
}

void AudioFileWriter::abandon() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    memory_.reset();
    output_.reset();  // removes a temporary file
}

}  // namespace doziveda
