// BlockPlayer: a loaded song played for a host that asks for blocks of any size and
// times the events it sends inside them (a plugin host, a JACK client, a page's audio
// callback). The song's time follows the host's frames: the next block's first frame
// is song frame blockStart(). Events played live act on the slice grid exactly as the
// song's own events do (LiveInput), and the output comes one slice late: the sound at
// host frame h is the song at frame h - 256, a constant latency the host is told.
// One slice is the least delay at which every slice can wait for all the events that
// act in it: a note-off at the first frame of the next slice still counts in it.
//
// A jump (a host's relocate, a loop) moves the song with a Seeker to the slice that
// holds its new output position and gives out from there on; before song frame 0
// the output is silence. Allocates nothing while rendering; one thread renders and
// adds events.
#pragma once

#include <cstdint>

#include "render/grid_renderer.h"
#include "render/live_input.h"

namespace doziveda {

struct Synth;
struct EventList;

class BlockPlayer {
public:
    static constexpr uint32_t kLatencyFrames = 256;

    BlockPlayer() { renderer_.input = &live_; }
    BlockPlayer(const BlockPlayer&) = delete;
    BlockPlayer& operator=(const BlockPlayer&) = delete;

    // The song to play, at the song position its synthesiser is at (time 0 after a
    // load), as if the next block started kLatencyFrames later; null detaches (the
    // output is then silence and the clock stands).
    void attach(Synth* synth, EventList* events);

    // The song frame the output reaches at song frame frame of the blocks: the slice
    // the song must be moved to (a Seeker's seek) before locate(frame).
    static uint32_t sliceFor(int64_t frame);
    // The next block starts at song frame frame; the song is at sliceFor(frame). The
    // events pending belonged to the old position and are dropped.
    void locate(int64_t frame);
    // Whoever plays the song moved it under the renderer (a loop's return, a seek or
    // a reload made under the render lock by a player's controller): the blocks follow
    // from where the renderer's song now is, and the events waiting move with it.
    // Returns the distance moved in frames (0 when the two agree, or without a song).
    int64_t followRenderer();
    // The song frame of the next block's first frame.
    int64_t blockStart() const { return blockStart_; }

    // An event at frame offset of the next block (a MIDI channel message with the
    // engine's meanings; see LiveInput::add).
    bool input(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2) {
        return live_.add(blockStart_ + offset, status, data1, data2);
    }
    // The same at song frame frame (an adapter that maps its host's frames itself).
    bool inputAt(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
        return live_.add(frame, status, data1, data2);
    }

    // Renders the next block, n frames, as the engine's float output (left, right).
    void render(float* left, float* right, uint32_t n);

    // The song's own events play (true) or only the input does.
    void setSongEvents(bool on) {
        renderer_.songEvents = on;
        songEventsPending_ = false;
    }
    // The same from the first slice that starts at or after song frame frame (a
    // host's switch, read once per block); a jump applies it at once.
    void setSongEventsFrom(bool on, int64_t frame);
    bool songEvents() const { return renderer_.songEvents; }

    GridRenderer& renderer() { return renderer_; }
    LiveInput& live() { return live_; }

private:
    GridRenderer renderer_;
    LiveInput live_;
    void applySongEvents();

    int64_t blockStart_ = 0;
    uint32_t silence_ = kLatencyFrames;  // frames before the song's time 0
    bool songEventsPending_ = false;     // songEventsNext_ waits for songEventsFrom_
    bool songEventsNext_ = true;
    int64_t songEventsFrom_ = 0;
};

}  // namespace doziveda
