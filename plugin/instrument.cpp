/*
 * Runs a song player as an LV2 instrument. The constructor maps URIs, requires the host's map and
 * worker, adds an output resampler when the host rate is not 44100, and loads the bundle's default
 * song. Each run block reads the control ports, then walks the input sequence, rendering up to
 * each event's frame before handling it, so MIDI, transport positions and patch messages act where
 * they fall. Loads, seeks and frees go to the host worker as Jobs; positioning_ and retryPosition_
 * mark a seek in flight or one still to schedule. Status and paths go back on the notify port
 * whenever notifyDirty_ is set.
 */
#include "instrument.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "render/grid_renderer.h"

namespace doziveda::lv2 {

// Each URI is mapped once here so that run-time checks compare integers; map is never null, since
// requireMap has already thrown for a host without it.
Uris::Uris(LV2_URID_Map* map) {
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    atomBlank = m(LV2_ATOM__Blank);
    atomObject = m(LV2_ATOM__Object);
    atomPath = m(LV2_ATOM__Path);
    atomString = m(LV2_ATOM__String);
    atomChunk = m(LV2_ATOM__Chunk);
    atomUrid = m(LV2_ATOM__URID);
    atomInt = m(LV2_ATOM__Int);
    atomLong = m(LV2_ATOM__Long);
    atomFloat = m(LV2_ATOM__Float);
    atomDouble = m(LV2_ATOM__Double);
    atomBool = m(LV2_ATOM__Bool);
    atomSequence = m(LV2_ATOM__Sequence);
    atomEventTransfer = m(LV2_ATOM__eventTransfer);
    midiEvent = m(LV2_MIDI__MidiEvent);
    patchGet = m(LV2_PATCH__Get);
    patchSet = m(LV2_PATCH__Set);
    patchProperty = m(LV2_PATCH__property);
    patchValue = m(LV2_PATCH__value);
    timePosition = m(LV2_TIME__Position);
    timeFrame = m(LV2_TIME__frame);
    timeSpeed = m(LV2_TIME__speed);
    song = m(kSongUri);
    status = m(kStatusUri);
    image = m(kImageUri);
    take = m(kTakeUri);
}

namespace {

// The throw reaches instantiate, which turns it into a null handle.
LV2_URID_Map* requireMap(const LV2_Feature* const* features) {
    auto* map = const_cast<LV2_URID_Map*>(feature<LV2_URID_Map>(features, LV2_URID__map));
    if (map == nullptr) throw std::runtime_error("the host has no " LV2_URID__map);
    return map;
}

// A number from an atom of any numeric type; fallback when it is none.
double number(const Uris& uris, const LV2_Atom* atom, double fallback) {
    // A missing key and a non-numeric type both give fallback. A Long body above 2^53 loses
    // precision in the double. For example, time:frame sent as Long 48000 gives 48000.0.
    if (atom == nullptr) return fallback;
    if (atom->type == uris.atomLong) return double(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    if (atom->type == uris.atomInt) return double(reinterpret_cast<const LV2_Atom_Int*>(atom)->body);
    if (atom->type == uris.atomFloat) return double(reinterpret_cast<const LV2_Atom_Float*>(atom)->body);
    if (atom->type == uris.atomDouble) return reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    return fallback;
}

}  // namespace

Instrument::Instrument(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : uris_(requireMap(features)),
      map_(requireMap(features)),
      schedule_(const_cast<LV2_Worker_Schedule*>(feature<LV2_Worker_Schedule>(features, LV2_WORKER__schedule))),
      bundlePath_(bundlePath != nullptr ? bundlePath : ""),
      transport_(rate >= 1.0 && rate < 4.0e9 ? static_cast<uint32_t>(std::lround(rate)) : 44100) {
    // The schedule is required because every load, reposition and free goes through it.
    if (schedule_ == nullptr) throw std::runtime_error("the host has no " LV2_WORKER__schedule);
    lv2_log_logger_init(&logger_, map_, const_cast<LV2_Log_Log*>(feature<LV2_Log_Log>(features, LV2_LOG__log)));
    lv2_atom_forge_init(&forge_, map_);
    // A value of -1 marks a controller whose port has not been read yet; readControls then stores
    // its first value without sending it.
    for (int& v : controllerValues_) v = -1;
    player_.live().listen({&Instrument::gatherTake, this});
    // At 44100 Hz the player renders straight into the host's buffers. At any other rate the
    // resampler sits between them, and measureResampler then sizes lead_ and latency_ for that
    // rate.
    if (transport_.rate() != 44100) {
        // Throws for a rate the converter cannot reach; the host then has no instance.
        resampler_ = std::make_unique<OutputResampler>(transport_.rate(), kResamplerBlock);
        measureResampler();
        lv2_log_note(&logger_, "doziveda: %s\n", OutputResampler::notice(transport_.rate(), "host").c_str());
    }
    // The default song, from the bundle (compiled at build time).
    const std::string image = (std::filesystem::path(bundlePath_) / "songs" / "default.bin").string();
    try {
        std::unique_ptr<InstrumentSong> song = loadSongFile(image, bundlePath_);
        song->path.clear();
        rememberForSave(*song);
        songChanged(*song);
        // Ownership passes to current_ only after both calls succeed; if either throws, the
        // unique_ptr frees the song.
        current_ = song.release();
        setStatus("playing the default song");
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "doziveda: the default song did not load: %s\n", e.what());
        setStatus("no song: the default song did not load");
    }
    // This puts the instance in its started state before the host activates it; activate schedules
    // a Position job only when the song's event list is no longer at frame 0.
    activate();
}

Instrument::~Instrument() {
    // The worker has stopped by now: what it would have freed is freed here.
    delete current_;
    // Slots handed to the worker in run are null by now, and deleting null does nothing.
    for (InstrumentSong* song : toFree_) delete song;
}

void Instrument::measureResampler() {
    // Through a fresh stage: how far it draws ahead of its output at most (lead_, in
    // engine frames), and where an impulse at engine frame 0 comes out (host frames).
    OutputResampler probe(transport_.rate(), kResamplerBlock);
    struct Count {
        uint64_t drawn = 0;
    } count;
    // The probe source writes a unit impulse into the first frame of its first draw and silence
    // after that, counting every frame drawn.
    const EngineSource source{[](void* context, float* dst, uint32_t frames) {
                                  auto* c = static_cast<Count*>(context);
                                  std::memset(dst, 0, size_t(frames) * 2 * sizeof(float));
                                  if (c->drawn == 0) dst[0] = dst[1] = 1.0f;
                                  c->drawn += frames;
                              },
                              &count};
    float out[2];
    float peak = 0.0f;
    uint32_t peakAt = 0;
    int64_t lead = 0;
    // The loop runs 16384 host frames, one at a time. peakAt is the output frame where the impulse
    // is largest. lead is the greatest excess of frames drawn over transport_.songFrame(i+1), the
    // engine frame that host frame nominally reached.
    for (uint32_t i = 0; i < 16384; ++i) {
        probe.process(out, 1, source);
        if (std::fabs(out[0]) > peak) {
            peak = std::fabs(out[0]);
            peakAt = i;
        }
        const int64_t nominal = transport_.songFrame(int64_t{i} + 1);
        if (int64_t(count.drawn) - nominal > lead) lead = int64_t(count.drawn) - nominal;
    }
    lead_ = lead + kResamplerBlock;  // a margin for other call patterns
    // The player's latency plus lead_ is converted from engine frames at 44100 into host frames,
    // and the impulse delay is added. At 48000 Hz, if those engine frames summed to 441, that
    // gives 480 host frames plus peakAt.
    const double slice = double(BlockPlayer::kLatencyFrames + lead_) * transport_.rate() / 44100.0;
    latency_ = static_cast<uint32_t>(std::lround(slice + peakAt));
}

// Ports may be connected to null or reconnected between runs, so each pointer is checked where it
// is used; an unknown port number is ignored.
void Instrument::connect(uint32_t port, void* data) {
    switch (port) {
        case kPortInput: input_ = static_cast<const LV2_Atom_Sequence*>(data); break;
        case kPortNotify: notify_ = static_cast<LV2_Atom_Sequence*>(data); break;
        case kPortLeft: left_ = static_cast<float*>(data); break;
        case kPortRight: right_ = static_cast<float*>(data); break;
        case kPortLatency: latencyPort_ = static_cast<float*>(data); break;
        case kPortPlaySong: playSongPort_ = static_cast<const float*>(data); break;
        case kPortFreewheel: freewheelPort_ = static_cast<const float*>(data); break;
        default:
            if (port >= kPortFirstController && port < kPortCount) {
                controllerPorts_[port - kPortFirstController] = static_cast<const float*>(data);
            }
    }
}

void Instrument::activate() {
    // From the host's frame 0 (until it says otherwise): the first output frames are
    // the latency's silence. At other rates the player starts lead_ frames early, so
    // that events are never later than the slices the resampler has drawn.
    if (current_ != nullptr && !positioning_) {
        player_.attach(current_->loaded.player.synth(), current_->loaded.player.eventList());
    }
    // The transport restarts at host frame 0 with the same rate; markTake, locate, the resampler
    // reset and target_ all then work from that frame.
    transport_ = HostTransport(transport_.rate());
    markTake(kTakeJump);
    player_.locate(blockFrameNow());
    if (resampler_) resampler_->reset();
    target_.store(blockFrameNow(), std::memory_order_release);
    // If scheduling fails, retryPosition_ makes run try again on each block until a job is
    // accepted.
    if (current_ != nullptr && !positioning_ && current_->loaded.player.eventList()->now != 0) {
        // Activated again later: the song must be at the start.
        detach();
        positioning_ = schedule(Job{Job::Position, playSong_, current_, 0});
        retryPosition_ = !positioning_;
    }
}

// This rounds up to a multiple of the slice and floors correctly below zero. If the slice were
// 256: 512 stays 512, 513 gives 768, -1 floors to -256 and gives 0, and -256 stays -256.
int64_t Instrument::gridAtOrAfter(int64_t frame) const {
    const int64_t slice = GridRenderer::kSlice;
    const int64_t down = frame >= 0 ? frame / slice * slice : -((-frame + slice - 1) / slice) * slice;
    return down == frame ? frame : down + slice;
}

// The text is truncated to the buffer less one byte and always terminated; it is sent at the end
// of the run that set it.
void Instrument::setStatus(const char* text) {
    std::strncpy(status_, text, sizeof status_ - 1);
    status_[sizeof status_ - 1] = '\0';
    notifyDirty_ = true;
}

void Instrument::readControls() {
    // An unconnected freewheel port means off; an unconnected play-song port means the song's
    // events play.
    freewheel_ = freewheelPort_ != nullptr && *freewheelPort_ > 0.5f;
    playSong_ = playSongPort_ == nullptr || *playSongPort_ > 0.5f;
    // Control ports reach the instance once per block: a move acts at the first
    // slice that starts in the block (at or after its first frame).
    const int64_t at = gridAtOrAfter(songFrameNow());
    for (uint32_t i = 0; i < kControllerPorts; ++i) {
        if (controllerPorts_[i] == nullptr) continue;
        const float raw = *controllerPorts_[i];
        // NaN and negatives give 0 and values above 127 give 127; anything between rounds, so 63.5
        // gives 64.
        const int value = raw != raw ? 0 : raw < 0.0f ? 0 : raw > 127.0f ? 127 : static_cast<int>(std::lround(raw));
        if (controllerValues_[i] < 0) {
            controllerValues_[i] = value;  // the starting value is taken as it is
            continue;
        }
        // Only a change is sent. It goes out as a controller message with status 0xB0 (channel 0),
        // numbered kFirstController plus the port's index, at the slice at.
        if (value == controllerValues_[i]) continue;
        controllerValues_[i] = value;
        player_.inputAt(at, 0xB0, static_cast<uint8_t>(kFirstController + i), static_cast<uint8_t>(value));
    }
    // Song events switch on or off at the same slice boundary as the controllers.
    player_.setSongEventsFrom(songEventsWanted(), at);
}

void Instrument::run(uint32_t frames) {
    // The latency is written on every block, whatever the song's state.
    if (latencyPort_ != nullptr) *latencyPort_ = static_cast<float>(latency_);
    if (notify_ != nullptr) {
        // The host says the buffer's capacity in the atom's size.
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
        lv2_atom_forge_sequence_head(&forge_, &notifyFrame_, 0);
    }
    // A slot is cleared only once its Free job is scheduled; a refused schedule keeps the song for
    // the next block.
    for (InstrumentSong*& song : toFree_) {
        if (song != nullptr && schedule(Job{Job::Free, false, song, 0})) song = nullptr;
    }
    if (retryPosition_ && current_ != nullptr && !positioning_) {
        positioning_ = schedule(Job{Job::Position, playSong_, current_, 0});
        retryPosition_ = !positioning_;
    }
    readControls();

    // The span before each event is rendered first, so the event acts at its own frame, and times
    // outside the block clamp to 0 or frames. Events at 0, 100 and 300 in a 256-frame block render
    // 0..100, then 100..256, and the last event is handled at 256.
    uint32_t done = 0;
    if (input_ != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(input_, event) {
            const int64_t t = event->time.frames;
            const uint32_t at = t < 0 ? 0 : t > int64_t(frames) ? frames : static_cast<uint32_t>(t);
            if (at > done) {
                renderSpan(done, at - done);
                done = at;
            }
            handleEvent(*event);
        }
    }
    if (done < frames) renderSpan(done, frames - done);
    handTakeOver();
    if (notifyDirty_) sendReplies();
    if (notify_ != nullptr) lv2_atom_forge_pop(&forge_, &notifyFrame_);
    // target_ is stored again with release ordering once this block's rendering has moved the
    // transport on.
    target_.store(blockFrameNow(), std::memory_order_release);
}

void Instrument::renderSpan(uint32_t offset, uint32_t frames) {
    if (left_ == nullptr || right_ == nullptr) {
        // Nothing to write into: the song moves on all the same.
        float scratchLeft[256];
        float scratchRight[256];
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = frames - done < 256 ? frames - done : 256;
            player_.render(scratchLeft, scratchRight, n);
            done += n;
        }
        transport_.advance(frames);
        return;
    }
    // Without a resampler the player writes into the host buffers at the span's offset. Otherwise
    // the resampler pulls engine frames through drawEngine, and its interleaved output in
    // resampled_ is split into the two ports in pieces of at most 256 frames.
    if (!resampler_) {
        player_.render(left_ + offset, right_ + offset, frames);
    } else {
        const EngineSource source{&Instrument::drawEngine, this};
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = frames - done < 256 ? frames - done : 256;
            resampler_->process(resampled_, n, source);
            for (uint32_t i = 0; i < n; ++i) {
                left_[offset + done + i] = resampled_[2 * i];
                right_[offset + done + i] = resampled_[2 * i + 1];
            }
            done += n;
        }
    }
    // Every path advances the transport by the host frames of the span.
    transport_.advance(frames);
}

// This is the resampler's pull callback. It renders the player in pieces of at most
// kResamplerBlock frames and interleaves them as floats into dst, which must hold 2 * frames
// floats.
void Instrument::drawEngine(void* self, float* dst, uint32_t frames) {
    auto* instrument = static_cast<Instrument*>(self);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kResamplerBlock ? frames - done : kResamplerBlock;
        instrument->player_.render(instrument->engineLeft_, instrument->engineRight_, n);
        for (uint32_t i = 0; i < n; ++i) {
            dst[2 * (done + i)] = toOutputFloat(instrument->engineLeft_[i], 1.0f);
            dst[2 * (done + i) + 1] = toOutputFloat(instrument->engineRight_[i], 1.0f);
        }
        done += n;
    }
}

void Instrument::handleEvent(const LV2_Atom_Event& event) {
    if (event.body.type == uris_.midiEvent) {
        // Messages shorter than three bytes are dropped; the status byte is passed as it is, and
        // both data bytes are masked to 7 bits.
        if (event.body.size < 3) return;
        const auto* msg = reinterpret_cast<const uint8_t*>(&event.body + 1);
        // The song frame of this event's host frame (the render has reached it).
        player_.inputAt(songFrameNow(), msg[0], msg[1] & 0x7F, msg[2] & 0x7F);
        return;
    }
    if (event.body.type == uris_.atomObject || event.body.type == uris_.atomBlank) {
        handleObject(*reinterpret_cast<const LV2_Atom_Object*>(&event.body));
    }
}

void Instrument::handleObject(const LV2_Atom_Object& object) {
    if (object.body.otype == uris_.timePosition) {
        const LV2_Atom* frame = nullptr;
        const LV2_Atom* speed = nullptr;
        lv2_atom_object_get(&object, uris_.timeFrame, &frame, uris_.timeSpeed, &speed, 0);
        // A missing frame keeps the current host frame. A missing speed means rolling (1.0) when
        // the transport rolls or has never reported, else 0.0. When report returns true, relocate
        // runs.
        const double hostFrame = number(uris_, frame, double(transport_.hostFrame()));
        const double hostSpeed = number(uris_, speed, transport_.rolling() || !transport_.reported() ? 1.0 : 0.0);
        if (transport_.report(static_cast<int64_t>(hostFrame), hostSpeed)) relocate();
        player_.setSongEventsFrom(songEventsWanted(), gridAtOrAfter(songFrameNow()));
        return;
    }
    // A patch:Get only asks for the replies, which run sends at the end of the block.
    if (object.body.otype == uris_.patchGet) {
        notifyDirty_ = true;
        return;
    }
    if (object.body.otype == uris_.patchSet) {
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(&object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
        // Only a patch:Set of the song or take property carrying a path or string is acted on;
        // anything else is ignored without a status.
        if (property == nullptr || property->type != uris_.atomUrid || value == nullptr) return;
        const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
        if (key != uris_.song && key != uris_.take) return;
        if (value->type != uris_.atomPath && value->type != uris_.atomString) return;
        const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        // strnlen keeps the read within the atom's body when the string has no terminator.
        const size_t length = strnlen(path, value->size);
        if (key == uris_.take) {
            writeTakeTo(path, length);
            return;
        }
        // The path must be non-empty and fit songPath_ with its terminator.
        if (length == 0 || length >= sizeof songPath_) {
            setStatus("not loaded: the song's path is empty or too long");
            return;
        }
        // The worker receives bytes, so the Job header and the terminated path are packed into
        // jobBuffer_ as one block. A 6-byte path sends sizeof(Job) + 7 bytes.
        const Job job{Job::Load, playSong_, nullptr, static_cast<uint32_t>(length)};
        std::memcpy(jobBuffer_, &job, sizeof job);
        std::memcpy(jobBuffer_ + sizeof job, path, length);
        jobBuffer_[sizeof job + length] = 0;
        // When the worker refuses, nothing is queued, and the status asks the user to choose the
        // song again.
        if (schedule_->schedule_work(schedule_->handle, static_cast<uint32_t>(sizeof job + length + 1), jobBuffer_) ==
            LV2_WORKER_SUCCESS) {
            setStatus("loading...");
        } else {
            setStatus("not loaded: the host's worker is busy; choose the song again");
        }
    }
}

// The new frame is reached in one of three ways: a state kept at a former jump is restored, the
// song is seeked at once while freewheeling, or the worker is asked to seek. The last is retried
// on each block if scheduling fails.
void Instrument::relocate() {
    const int64_t target = blockFrameNow();
    target_.store(target, std::memory_order_release);
    markTake(kTakeJump);
    if (resampler_) resampler_->reset();
    // With no song, only the player's position moves.
    if (current_ == nullptr) {
        player_.locate(target);
        return;
    }
    if (positioning_) return;  // the worker's reply finds the new target
    InstrumentSong& song = *current_;
    // The kept state serves only the same slice with the same song-events choice, because the
    // state reached depends on both.
    if (song.jumpSlice == int64_t(BlockPlayer::sliceFor(target)) && song.jumpSongEvents == playSong_) {
        // Where the host jumped before (a loop's start): the state kept there.
        song.jump.restore(*song.loaded.player.synth(), *song.loaded.player.eventList());
        player_.locate(target);
        return;
    }
    if (freewheel_) {
        // A bounce: seek at once, so that every frame is exact (not real time).
        Seeker& seeker = *current_->seeker;
        seeker.setSongEvents(playSong_);
        seeker.forgetPosition();
        seeker.seek(BlockPlayer::sliceFor(target));
        player_.locate(target);
        return;
    }
    // The player is detached before the job is scheduled, and the target travels as the Job's last
    // field.
    detach();
    positioning_ = schedule(Job{Job::Position, playSong_, current_, 0, target});
    retryPosition_ = !positioning_;
}

// Three patch:Set objects are written at frame 0: the status as a string, and the song and take
// paths as paths. If the forge runs out of room part-way, this returns with notifyDirty_ still
// set, so all three are sent again in a later block.
void Instrument::sendReplies() {
    if (notify_ == nullptr) return;
    const LV2_URID properties[3] = {uris_.status, uris_.song, uris_.take};
    for (LV2_URID property : properties) {
        LV2_Atom_Forge_Frame frame;
        if (!lv2_atom_forge_frame_time(&forge_, 0)) return;
        if (!lv2_atom_forge_object(&forge_, &frame, 0, uris_.patchSet)) return;
        lv2_atom_forge_key(&forge_, uris_.patchProperty);
        lv2_atom_forge_urid(&forge_, property);
        lv2_atom_forge_key(&forge_, uris_.patchValue);
        if (property == uris_.status) {
            lv2_atom_forge_string(&forge_, status_, static_cast<uint32_t>(std::strlen(status_)));
        } else {
            const char* path = property == uris_.song ? songPath_ : takePath_;
            lv2_atom_forge_path(&forge_, path, static_cast<uint32_t>(std::strlen(path)));
        }
        lv2_atom_forge_pop(&forge_, &frame);
    }
    notifyDirty_ = false;
}

}  // namespace doziveda::lv2
