// The instrument's load path: a song file the user chose (a song text, a Standard
// MIDI File or a song image) or the image a saved session holds becomes a loaded
// song with its seeker, ready to be positioned and swapped in. Runs in the host's
// worker (or its state thread), never in run(). Presets are found in the bundle
// (bundle_path/presets), never beside the host's program. Failures raise
// CommandError with a one-line message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loading/song_source.h"
#include "render/seeker.h"
#include "render/snapshot.h"

namespace doziveda::lv2 {

struct InstrumentSong {
    LoadedSong loaded;
    std::unique_ptr<Seeker> seeker;  // its first checkpoint at time 0
    std::string path;                // the file it came from; empty for a session's image
    std::vector<std::string> warnings;
    // The state at the slice of the last relocate the worker made (a host's loop
    // start): a jump there again restores it in the audio thread, without silence.
    Snapshot jump;
    int64_t jumpSlice = -1;
    bool jumpSongEvents = true;
};

// How a song text or MIDI file is compiled inside the plugin: preset folders from
// DOZIVEDA_PRESETS, then the bundle's presets/; the General MIDI collection as the
// program finds it.
SongCompileOptions bundleCompileOptions(const std::string& bundlePath);

// A song file at path, compiled when it is a text or a MIDI file.
std::unique_ptr<InstrumentSong> loadSongFile(const std::string& path, const std::string& bundlePath);

// A song image (from a session), called name in messages.
std::unique_ptr<InstrumentSong> loadSongImage(std::vector<uint8_t> image, const std::string& name);

}  // namespace doziveda::lv2
