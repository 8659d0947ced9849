// MemorySoundFile: a sound file held in memory, for libsndfile's virtual I/O. The
// codec reads compressed records wrapped as WAV files through it; the toolchain
// writes GSM 6.10 records into it. Header-only, so the toolchain can use it without
// the platform library.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace doziveda {

struct MemorySoundFile {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
    bool writable = false;  // a read-only file refuses writes

    // Opens the file with libsndfile; the file must outlive the handle.
    SNDFILE* open(int mode, SF_INFO* info) {
        writable = mode != SFM_READ;
        return sf_open_virtual(&io(), mode, info, this);
    }

private:
    static MemorySoundFile& of(void* user) { return *static_cast<MemorySoundFile*>(user); }

    static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).bytes.size()); }

    // Offsets can come from chunk sizes in untrusted headers: the position stays
    // inside the file.
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        MemorySoundFile& file = of(user);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        const sf_count_t base = whence == SEEK_CUR ? file.pos : whence == SEEK_END ? size : 0;
        if (offset < -base || offset > size - base) return -1;
        file.pos = base + offset;
        return file.pos;
    }

    static sf_count_t read(void* dst, sf_count_t count, void* user) {
        MemorySoundFile& file = of(user);
        const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
        const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - file.pos);
        if (n > 0) std::memcpy(dst, file.bytes.data() + file.pos, static_cast<size_t>(n));
        file.pos += n;
        return n;
    }

    static sf_count_t write(const void* src, sf_count_t count, void* user) {
        MemorySoundFile& file = of(user);
        if (!file.writable || count <= 0) return 0;
        const size_t end = static_cast<size_t>(file.pos + count);
        if (end > file.bytes.size()) file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.pos, src, static_cast<size_t>(count));
        file.pos += count;
        return count;
    }

    static sf_count_t tell(void* user) { return of(user).pos; }

    static SF_VIRTUAL_IO& io() {
        static SF_VIRTUAL_IO table{length, seek, read, write, tell};
        return table;
    }
};

}  // namespace doziveda
