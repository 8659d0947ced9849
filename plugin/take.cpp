// The take: what the instrument played, written as a Standard MIDI File that a song
// text imports with [[midi]] into the slices where it was heard.
//
// The block player's live input tells each event as it dispatches it (its song
// frame, a note-off's f - 1, a late event's slice start). In run() the events go
// into a fixed array, with a mark where the song relocated (a jump, a loop's return,
// an activation) or another song came in; at the end of each block the array is
// handed to the worker in jobs of at most kTakeBatch events (a full queue keeps them
// for the next block; events that find the array full are counted, and the take
// then says it is not exact). The worker keeps them in a PerformanceRecording on the
// tick grid of the song they were played on. Setting the take parameter hands over
// what is left and asks the worker to write the file (through a temporary file and
// a rename); the status says how many events it holds and whether it renders as
// heard, or why not. Then a new take starts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/output_file.h"
#include "instrument.h"

namespace doziveda::lv2 {

void Instrument::gatherTake(void* self, const Event& event) {
    auto& instrument = *static_cast<Instrument*>(self);
    if (instrument.takeCount_ < kTakeCapacity) {
        instrument.takeEvents_[instrument.takeCount_++] = event;
    } else {
        ++instrument.takeLost_;
    }
}

void Instrument::markTake(uint8_t mark) {
    gatherTake(this, Event{0, 0, mark, 0, 0});
}

void Instrument::songChanged(InstrumentSong& song) {
    takeSamplesPerTick_ = song.loaded.player.eventList()->samplesPerTick;
    markTake(kTakeSong);
}

bool Instrument::handTakeOver() {
    uint32_t sent = 0;
    while (sent < takeCount_ || takeLost_ != 0) {
        const uint32_t n = std::min(takeCount_ - sent, kTakeBatch);
        Job job{Job::TakeEvents, false, nullptr, 0};
        job.takeEvents = n;
        job.takeLost = takeLost_;
        job.samplesPerTick = takeSamplesPerTick_;
        std::memcpy(jobBuffer_, &job, sizeof job);
        std::memcpy(jobBuffer_ + sizeof job, takeEvents_ + sent, n * sizeof(Event));
        const auto size = static_cast<uint32_t>(sizeof job + n * sizeof(Event));
        if (schedule_->schedule_work(schedule_->handle, size, jobBuffer_) != LV2_WORKER_SUCCESS) break;
        sent += n;
        takeLost_ = 0;
    }
    if (sent != 0) {
        std::memmove(takeEvents_, takeEvents_ + sent, (takeCount_ - sent) * sizeof(Event));
        takeCount_ -= sent;
    }
    return takeCount_ == 0 && takeLost_ == 0;
}

void Instrument::writeTakeTo(const char* path, size_t length) {
    if (length == 0 || length >= sizeof takePath_) {
        setStatus("take not written: its path is empty or too long");
        return;
    }
    // Everything played until now goes first, so that the take ends here.
    if (!handTakeOver()) {
        setStatus("take not written: the host's worker is busy; choose the file again");
        return;
    }
    const Job job{Job::WriteTake, false, nullptr, static_cast<uint32_t>(length)};
    std::memcpy(jobBuffer_, &job, sizeof job);
    std::memcpy(jobBuffer_ + sizeof job, path, length);
    jobBuffer_[sizeof job + length] = 0;
    if (schedule_->schedule_work(schedule_->handle, static_cast<uint32_t>(sizeof job + length + 1), jobBuffer_) !=
        LV2_WORKER_SUCCESS) {
        setStatus("take not written: the host's worker is busy; choose the file again");
        return;
    }
    std::memcpy(takePath_, path, length);
    takePath_[length] = 0;
    setStatus("writing the take...");
}

void Instrument::addToTake(const Job& job, const uint8_t* events) {
    takeLostTotal_ += job.takeLost;
    if (job.takeLost != 0 && !take_) take_ = std::make_unique<PerformanceRecording>(job.samplesPerTick);
    for (uint32_t i = 0; i < job.takeEvents; ++i) {
        Event event;
        std::memcpy(&event, events + i * sizeof event, sizeof event);
        if (event.status != 0) {
            if (!take_) take_ = std::make_unique<PerformanceRecording>(job.samplesPerTick);
            take_->add(event);
        } else if (event.data1 == kTakeJump) {
            if (take_) take_->jumped();
        } else if (event.data1 == kTakeSong) {
            // A take that holds nothing yet starts again on the new song's grid.
            if (take_ && (take_->size() != 0 || takeLostTotal_ != 0)) {
                take_->reloaded();
            } else {
                take_.reset();
            }
        }
    }
}

std::string Instrument::writeTake(const std::string& path) {
    if ((!take_ || take_->size() == 0) && takeLostTotal_ == 0) {
        return "no take written: nothing was played since the instrument started or the last take was written";
    }
    if (!take_) take_ = std::make_unique<PerformanceRecording>(0.0);  // events lost, none kept
    PerformanceRecording::Written written = take_->write();
    try {
        OutputFile file(path);
        file.write(written.bytes.data(), written.bytes.size());
        file.commit();
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "doziveda: the take was not written: %s\n", e.what());
        return std::string("take not written (it goes on; choose another file): ") + e.what();
    }
    if (takeLostTotal_ != 0) {
        written.exact = false;
        written.why += (written.why.empty() ? "" : "; ") + std::to_string(takeLostTotal_) +
                       " events were played faster than the instrument could keep them";
    }
    char head[160];
    std::snprintf(head, sizeof head, "take written: %u events (", written.events);
    const std::string status = head + (written.exact ? std::string("exact: imported with [[midi]] it renders as heard")
                                                     : "not exact: " + written.why) +
                               ") to " + path;
    take_.reset();
    takeLostTotal_ = 0;
    return status;
}

}  // namespace doziveda::lv2
