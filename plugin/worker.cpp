// The instrument's worker: loads songs (a file the user chose) and positions them at
// the host's current frame, seeks the playing song after a relocate, and frees the
// songs that left. The host runs work() off the audio thread (synchronously while it
// bounces) and hands each reply to work_response() in the audio thread, between two
// run() calls.
//
// When a relocate lands: the worker seeks to the slice of the position the host had
// when it began, then, as long as the host has moved on by more than a few slices
// meanwhile, seeks on to where it is now; work_response() renders the last few
// slices silently itself and the song sounds again from the next block on. Until
// then the instance plays silence (and events played meanwhile are dropped). The
// state at the slice the host jumped to is kept: a later jump to the same slice (a
// loop's start, each pass) restores it at once in the audio thread, without silence.
#include <cstdio>
#include <cstring>

#include "instrument.h"
#include "render/live_input.h"

namespace doziveda::lv2 {

namespace {

void copyMessage(char (&dst)[1024], const std::string& text) {
    std::snprintf(dst, sizeof dst, "%s", text.c_str());
}

}  // namespace

bool Instrument::schedule(const Job& job) {
    std::memcpy(jobBuffer_, &job, sizeof job);
    return schedule_->schedule_work(schedule_->handle, sizeof job, jobBuffer_) == LV2_WORKER_SUCCESS;
}

void Instrument::positionInWorker(InstrumentSong& song, bool songEvents, int64_t jumpedTo) {
    Seeker& seeker = *song.seeker;
    seeker.setSongEvents(songEvents);
    seeker.forgetPosition();  // the audio thread has rendered it since
    if (jumpedTo >= 0) {
        // Where the host jumped to: kept for its next jump there (a loop's start).
        song.jumpSlice = seeker.seek(BlockPlayer::sliceFor(jumpedTo));
        song.jump.capture(*song.loaded.player.synth(), *song.loaded.player.eventList());
        song.jumpSongEvents = songEvents;
    }
    int64_t goal = target_.load(std::memory_order_acquire);
    for (int round = 0; round < 16; ++round) {
        const uint32_t landed = seeker.seek(BlockPlayer::sliceFor(goal));
        const int64_t now = target_.load(std::memory_order_acquire);
        // The host went back (work_response seeks again) or is near enough.
        if (now < goal) break;
        if (int64_t(BlockPlayer::sliceFor(now)) - int64_t(landed) <= int64_t(kCatchUpSlices / 2) * 256) break;
        goal = now;
    }
}

LV2_Worker_Status Instrument::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                   uint32_t size, const void* data) {
    if (size < sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    Reply reply{};
    switch (job.kind) {
        case Job::Free:
            delete job.song;
            return LV2_WORKER_SUCCESS;
        case Job::TakeEvents:
            if (job.takeEvents > kTakeBatch || size < sizeof job + job.takeEvents * sizeof(Event)) {
                return LV2_WORKER_ERR_UNKNOWN;
            }
            addToTake(job, static_cast<const uint8_t*>(data) + sizeof job);
            return LV2_WORKER_SUCCESS;
        case Job::WriteTake: {
            if (size < sizeof job + job.pathBytes + 1) return LV2_WORKER_ERR_UNKNOWN;
            copyMessage(reply.message, writeTake(std::string(static_cast<const char*>(data) + sizeof job, job.pathBytes)));
            reply.kind = Reply::TakeWritten;
            break;
        }
        case Job::Position:
            positionInWorker(*job.song, job.songEvents, job.jumpedTo);
            reply.kind = Reply::Positioned;
            reply.song = job.song;
            break;
        case Job::Load: {
            if (size < sizeof job + job.pathBytes + 1) return LV2_WORKER_ERR_UNKNOWN;
            const std::string path(static_cast<const char*>(data) + sizeof job, job.pathBytes);
            try {
                std::unique_ptr<InstrumentSong> song = loadSongFile(path, bundlePath_);
                positionInWorker(*song, job.songEvents, -1);
                std::string status = "playing " + path;
                for (const std::string& warning : song->warnings) {
                    lv2_log_warning(&logger_, "doziveda: %s: %s\n", path.c_str(), warning.c_str());
                    status += "; warning: " + warning;
                }
                rememberForSave(*song);
                copyMessage(reply.message, status);
                reply.kind = Reply::Loaded;
                reply.song = song.release();
            } catch (const std::exception& e) {
                lv2_log_error(&logger_, "doziveda: %s\n", e.what());
                copyMessage(reply.message, std::string("not loaded (the previous song plays on): ") + e.what());
                reply.kind = Reply::Failed;
            }
            break;
        }
        default: return LV2_WORKER_ERR_UNKNOWN;
    }
    return respond(handle, sizeof reply, &reply);
}

LV2_Worker_Status Instrument::workResponse(uint32_t size, const void* data) {
    if (size < sizeof(Reply)) return LV2_WORKER_ERR_UNKNOWN;
    const Reply& reply = *static_cast<const Reply*>(data);
    switch (reply.kind) {
        case Reply::Failed:
        case Reply::TakeWritten: setStatus(reply.message); break;
        case Reply::Loaded:
            install(reply.song);
            setStatus(reply.message);
            std::snprintf(songPath_, sizeof songPath_, "%s", reply.song->path.c_str());
            break;
        case Reply::Positioned:
            if (reply.song != current_) {
                freeLater(reply.song);  // replaced while it was away
                break;
            }
            positioning_ = false;
            settle();
            break;
    }
    return LV2_WORKER_SUCCESS;
}

void Instrument::install(InstrumentSong* song) {
    // What was played on the old song goes to the take on the old song's grid.
    handTakeOver();
    songChanged(*song);
    InstrumentSong* old = current_;
    current_ = song;
    // An old song still in the worker is freed when its reply comes back.
    if (old != nullptr && !positioning_) freeLater(old);
    positioning_ = false;
    retryPosition_ = false;
    settle();
}

void Instrument::settle() {
    // The song is at a slice on or before the one that the player's position now
    // needs: a short gap is rendered here, a long one (or a host that went back)
    // goes back to the worker.
    EventList& events = *current_->loaded.player.eventList();
    Synth& synth = *current_->loaded.player.synth();
    const int64_t target = blockFrameNow();
    const int64_t want = BlockPlayer::sliceFor(target);
    const int64_t gap = want - int64_t(events.now);
    if (gap < 0 || gap > int64_t(kCatchUpSlices) * 256) {
        detach();
        positioning_ = schedule(Job{Job::Position, playSong_, current_, 0});
        retryPosition_ = !positioning_;
        return;
    }
    float left[256];
    float right[256];
    const bool songEvents = current_->seeker->songEvents();
    for (int64_t k = 0; k < gap / 256; ++k) {
        LiveInput::advance(synth, events, 256, songEvents, nullptr);
        synth.render(left, right, 256);
    }
    attach();
    player_.locate(target);
    if (resampler_) resampler_->reset();
}

void Instrument::attach() {
    player_.attach(current_->loaded.player.synth(), current_->loaded.player.eventList());
}

void Instrument::detach() {
    player_.attach(nullptr, nullptr);
}

void Instrument::freeLater(InstrumentSong* song) {
    if (song == nullptr) return;
    if (schedule(Job{Job::Free, false, song, 0})) return;
    for (InstrumentSong*& slot : toFree_) {
        if (slot == nullptr) {
            slot = song;
            return;
        }
    }
    // Nowhere to keep it: it is leaked rather than freed in the audio thread.
}

}  // namespace doziveda::lv2
