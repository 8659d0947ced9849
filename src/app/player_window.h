// PlayerWindow: the player's small window (400 by 100 pixels at the top left corner,
// titled with the song's name: "Doziveda by Tarnwick / Velloran" for the built-in
// song) showing the time and a level meter per
// channel, and the Escape key that ends the program. On X11 Escape is read globally,
// so it works while another window has the focus: the key state (XQueryKeymap), and
// raw key presses (XInput 2) for a press that comes and goes between two polls.
// Elsewhere (Wayland has no global key state) from the window's own keyboard state
// and events. Closing the window does
// not end the program: with the global key state the window goes away and the music
// plays on, otherwise the window stays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/play_status.h"

struct SDL_Window;
struct SDL_Renderer;
struct _XDisplay;

namespace doziveda {

class PlayerWindow {
public:
    PlayerWindow() = default;
    ~PlayerWindow();

    // Opens the window when there is a display to show it on: false without DISPLAY
    // and WAYLAND_DISPLAY, or when SDL's video driver would be offscreen or dummy (the
    // caller then plays in the terminal).
    bool open(const std::string& title);
    bool isOpen() const { return videoStarted_; }

    // Handed to the sound device; null once the window is gone.
    void* handle() const { return window_; }

    // Pumps the window's events and reads the key state: true when Escape is down or
    // was pressed in the window since the last call.
    bool escapePressed();
    // Pumps the window's events and appends the keys pressed in the window (see
    // player_keys.h for their codes). With globalEscape, Escape also counts while
    // another window has the focus (as escapePressed reads it).
    void pollKeys(bool globalEscape, std::vector<int>& keys);

    void draw(const PlayStatus& status);

    // A message box with the text as caption and text; returns when it is closed.
    void showMessage(const char* message);

    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

private:
    void destroyWindow();
    void listenForKeyPresses();
    bool escapeKeyPressEvents();  // Escape among the raw key presses since the last call
    bool globalEscapeDown();      // from the global key state and raw presses

    bool videoStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    _XDisplay* display_ = nullptr;  // own X connection for the global key state
    uint8_t escapeKeycode_ = 0;
    int inputOpcode_ = -1;              // XInput's extension opcode, -1 without raw key presses
    std::string songTitle_;  // the song's name, as opened
    std::string title_;      // the window's title as last set
};

}  // namespace doziveda
