// The instrument's state: a saved session holds the compiled song image itself (up
// to kMaxStateImageBytes), so that the session sounds the same on another machine,
// and the path of the file it came from. On restore the stored image plays; the
// path is only offered for reloading (shown as the song parameter and in the
// status), never reloaded behind the user's back. A song larger than the cap is saved
// by its path alone, with a warning in the log.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "instrument.h"

namespace doziveda::lv2 {

void Instrument::rememberForSave(const InstrumentSong& song) {
    auto image = std::make_shared<const std::vector<uint8_t>>(song.loaded.input.image);
    std::lock_guard<std::mutex> guard(saveMutex_);
    savedImage_ = std::move(image);
    savedPath_ = song.path;
    savedName_ = song.path.empty() ? "the default song" : std::filesystem::path(song.path).filename().string();
}

LV2_State_Status Instrument::save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                  const LV2_Feature* const* features) {
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(saveMutex_);
        image = savedImage_;
        path = savedPath_;
    }
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    if (image && image->size() <= kMaxStateImageBytes) {
        store(handle, uris_.image, image->data(), image->size(), uris_.atomChunk, flags);
    } else if (image) {
        lv2_log_warning(&logger_,
                        "doziveda: the song image (%zu bytes) is larger than a session keeps (%llu MiB): the session "
                        "stores its path only\n",
                        image->size(), static_cast<unsigned long long>(kMaxStateImageBytes >> 20));
    }
    if (!path.empty()) {
        const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
        const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
        char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
        const char* stored = abstract != nullptr ? abstract : path.c_str();
        store(handle, uris_.song, stored, std::strlen(stored) + 1, uris_.atomPath, flags);
        if (abstract != nullptr) {
            if (freePath != nullptr) {
                freePath->free_path(freePath->handle, abstract);
            } else {
                std::free(abstract);
            }
        }
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Instrument::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                     const LV2_Feature* const* features) {
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    std::string path;
    if (const void* value = retrieve(handle, uris_.song, &size, &type, &flags)) {
        if (type == uris_.atomPath || type == uris_.atomString) {
            const char* stored = static_cast<const char*>(value);
            const std::string abstract(stored, strnlen(stored, size));
            const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
            const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
            char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, abstract.c_str()) : nullptr;
            path = absolute != nullptr ? absolute : abstract;
            if (absolute != nullptr) {
                if (freePath != nullptr) {
                    freePath->free_path(freePath->handle, absolute);
                } else {
                    std::free(absolute);
                }
            }
        }
    }
    const void* image = retrieve(handle, uris_.image, &size, &type, &flags);
    if (image == nullptr || type != uris_.atomChunk) {
        // Nothing to play from the session: the current song plays on.
        std::snprintf(songPath_, sizeof songPath_, "%s", path.c_str());
        setStatus(path.empty() ? "the session holds no song: the current song plays on"
                               : "the session holds no song image: choose its song file to load it");
        return LV2_STATE_SUCCESS;
    }
    std::unique_ptr<InstrumentSong> song;
    try {
        const auto* bytes = static_cast<const uint8_t*>(image);
        song = loadSongImage(std::vector<uint8_t>(bytes, bytes + size), path.empty() ? "saved song" : path);
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "doziveda: the session's song did not load: %s\n", e.what());
        setStatus((std::string("the session's song did not load (the previous song plays on): ") + e.what()).c_str());
        return LV2_STATE_SUCCESS;
    }
    song->path = path;
    for (const std::string& warning : song->warnings) {
        lv2_log_warning(&logger_, "doziveda: the session's song: %s\n", warning.c_str());
    }
    rememberForSave(*song);
    // Restore never runs beside run(): the song is positioned and swapped in here.
    Seeker& seeker = *song->seeker;
    seeker.setSongEvents(playSong_);
    seeker.seek(BlockPlayer::sliceFor(blockFrameNow()));
    songChanged(*song);
    InstrumentSong* old = current_;
    current_ = song.release();
    if (old != nullptr && !positioning_) delete old;  // else freed when the worker gives it back
    positioning_ = false;
    retryPosition_ = false;
    attach();
    player_.locate(blockFrameNow());
    if (resampler_) resampler_->reset();
    std::snprintf(songPath_, sizeof songPath_, "%s", path.c_str());
    std::string status = "playing the song saved in the session";
    if (!path.empty()) status += " (from " + path + "; choose it again to reload the file)";
    for (const std::string& warning : current_->warnings) status += "; warning: " + warning;
    setStatus(status.c_str());
    return LV2_STATE_SUCCESS;
}

}  // namespace doziveda::lv2
