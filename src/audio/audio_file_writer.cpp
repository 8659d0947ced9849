/*
 * Writes 44.1 kHz stereo audio through libsndfile to a named file or to standard output, as raw
 * 16-bit, WAV, FLAC or raw little-endian float. A writer is opened once, with a kind taken from
 * the path's extension or given outright. It is then fed frames with write or writeFloat and
 * committed with finish; abandon, also run by the destructor, throws away whatever is unfinished.
 * A named file is written under a temporary name beside the target and renamed onto it only at
 * finish, so the target never holds a partial file. On standard output, raw kinds stream straight
 * to the descriptor, while WAV and FLAC are built in memory and copied out at finish.
 */
#include "audio/audio_file_writer.h"

#include <errno.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "audio/memory_sound_file.h"

namespace doziveda {

// Holds the in-memory sound file in which WAV and FLAC output for standard output is assembled; it
// exists only from such an open until finish or abandon.
struct AudioFileWriter::Memory {
    MemorySoundFile file;
};

namespace {

// Only text is lowered before comparing, so suffix must already be lowercase: "Take.WAV" matches
// ".wav", but no text matches ".WAV".
bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    if (text.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = text[text.size() - s.size() + i];
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(c))) != s[i]) return false;
    }
    return true;
}

// Every kind is 16-bit PCM except Float32; the two raw kinds fix little-endian because a raw file
// has no header to record its byte order.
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

// Only the final extension counts, so "a.wav.raw" is Raw; on false, kind is left untouched.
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

// Exact, case-sensitive names only ("WAV" is rejected); on false, kind is left untouched.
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

// A writer destroyed without finish closes its handle and deletes its temporary file, leaving the
// target as it was.
AudioFileWriter::~AudioFileWriter() {
    abandon();
}

// Throws before touching the file system when the extension is not one of the four.
void AudioFileWriter::open(const std::string& path) {
    AudioFileKind kind;
    if (!kindForPath(path, kind)) {
        throw std::runtime_error("cannot tell the output format of '" + path + "': use .raw, .wav, .flac or .f32");
    }
    open(path, kind);
}

void AudioFileWriter::open(const std::string& path, AudioFileKind kind) {
    kind_ = kind;
    // path_ keeps the target for error messages and for the final rename; the standard-output
    // branch below replaces it with a readable name.
    path_ = path;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = sndfileFormat(kind_);
    // Standard output gets no temporary file, so tempPath_ stays empty, which finish relies on to
    // skip the rename.
    if (path == kStandardOutput) {
        path_ = "standard output";
        // WAV and FLAC go to memory first, so the finished file, header included, is written out
        // whole at finish.
        if (kind_ == AudioFileKind::Wav || kind_ == AudioFileKind::Flac) {
            memory_ = std::make_unique<Memory>();
            file_ = memory_->file.open(SFM_WRITE, &info);
        } else {
            // SF_FALSE leaves the descriptor open when libsndfile closes the file, so standard
            // output survives sf_close.
            file_ = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        }
        if (file_ == nullptr)
            throw std::runtime_error("cannot write to standard output: " + std::string(sf_strerror(nullptr)));
        return;
    }
    // A unique temporary name beside the target, so the rename stays on one file system.
    std::vector<char> name(path.begin(), path.end());
    // mkstemp replaces the trailing XXXXXX in place, so the name must be a writable,
    // NUL-terminated buffer; "out.wav" becomes "out.wav.part" plus six generated characters.
    const std::string suffix = ".partXXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot write '" + path + "'");
    tempPath_ = name.data();
    // mkstemp makes the file private; give it the permissions a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // SF_TRUE hands the descriptor to libsndfile, which closes it together with the file.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    // On failure the temporary file is deleted and tempPath_ cleared, so a later abandon has
    // nothing left to remove.
    if (file_ == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        std::remove(tempPath_.c_str());
        tempPath_.clear();
        throw std::runtime_error("cannot write '" + path + "': " + reason);
    }
}

// Throws unless libsndfile accepts all count interleaved stereo frames; a short write counts as a
// failure.
void AudioFileWriter::write(const int16_t* frames, uint32_t count) {
    if (sf_writef_short(file_, frames, count) != static_cast<sf_count_t>(count)) {
        throw std::runtime_error("cannot write '" + path_ + "': " + sf_strerror(file_));
    }
}

void AudioFileWriter::writeFloat(const float* frames, uint32_t count) {
    if (sf_writef_float(file_, frames, count) != static_cast<sf_count_t>(count)) {
        throw std::runtime_error("cannot write '" + path_ + "': " + sf_strerror(file_));
    }
}

void AudioFileWriter::finish() {
    // file_ is cleared before any throw, so the abandon that follows does not close it a second
    // time.
    const int closed = sf_close(file_);
    file_ = nullptr;
    // A failed close abandons, which deletes the temporary file and leaves any existing target
    // unchanged.
    if (closed != 0) {
        abandon();
        throw std::runtime_error("cannot finish '" + path_ + "'");
    }
    // Only now, with the in-memory file closed, are its bytes complete and ready to be copied to
    // standard output.
    if (memory_) {
        const std::vector<uint8_t>& bytes = memory_->file.bytes;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            // A write interrupted by a signal is retried; any other error, or a zero-byte write,
            // throws; partial writes continue from done.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("cannot write to standard output");
            done += static_cast<size_t>(n);
        }
        memory_.reset();
        return;
    }
    if (tempPath_.empty()) return;  // standard output, streamed
    // rename replaces an existing target in one step; if it fails, the temporary file is removed
    // and the target keeps its old content.
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        abandon();
        throw std::runtime_error("cannot write '" + path_ + "'");
    }
    tempPath_.clear();
}

// Repeated calls do nothing, since each resource is cleared as soon as it is released.
void AudioFileWriter::abandon() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    memory_.reset();
    if (!tempPath_.empty()) {
        std::remove(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace doziveda
