/*
 * Draws the player's window with SDL and reads its keys, both from the window and, on X11, from
 * the whole display through a separate Xlib connection. open checks for a usable display and video
 * driver, creates the window with a software renderer and, on the x11 driver, opens the extra
 * connection, looks up Escape's keycode and asks for raw key presses. escapePressed and pollKeys
 * drain SDL's event queue and, when that connection has a keycode, add raw presses and the key
 * state, so Escape counts without focus. draw repaints the whole window from a PlayStatus on every
 * call.
 */
#include "app/player_window.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/player_keys.h"
#include "authoring/text_format.h"

namespace doziveda {

namespace {

// kWidth also sets how many characters of the state line fit.
constexpr int kWidth = 400;
constexpr int kHeight = 100;

// A variable that is set but empty counts as unset.
bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// A 3 by 5 pixel font for the time and the state line: rows top to bottom, 3 bits
// each, high bit left. Letters are capitals; lower case is drawn as upper case.
struct Glyph {
    char c;
    uint16_t rows[5];
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'.', {0, 0, 0, 0, 2}},
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},
    {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}}, {'-', {0, 0, 7, 0, 0}}, {',', {0, 0, 0, 2, 4}},
    {'%', {5, 1, 2, 4, 5}}, {'/', {1, 1, 2, 4, 4}}, {'\'', {2, 2, 0, 0, 0}}, {'"', {5, 5, 0, 0, 0}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'[', {3, 2, 2, 2, 3}}, {']', {6, 2, 2, 2, 6}},
    {'=', {0, 7, 0, 7, 0}}, {'?', {6, 1, 2, 0, 2}}, {'!', {2, 2, 2, 0, 2}}, {'_', {0, 0, 0, 0, 7}},
    {'+', {0, 2, 7, 2, 0}}, {'#', {5, 7, 5, 7, 5}}, {'<', {1, 2, 4, 2, 1}}, {'>', {4, 2, 1, 2, 4}},
};

// Each character is 3 font pixels plus a blank column, so x advances 4 * scale; a character
// missing from kFont still advances, leaving a gap. At scale 5, "0:00.0" is 6 * 20 = 120 pixels
// wide.
void drawText(SDL_Renderer* renderer, const char* text, int x, int y, int scale) {
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
        for (const Glyph& glyph : kFont) {
            if (glyph.c != c) continue;
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    // Column 0 reads bit 2, the leftmost, and column 2 reads bit 0.
                    if (((glyph.rows[row] >> (2 - column)) & 1) == 0) continue;
                    const SDL_Rect pixel{x + column * scale, y + row * scale, scale, scale};
                    SDL_RenderFillRect(renderer, &pixel);
                }
            }
        }
        x += 4 * scale;
    }
}

// Green to yellow to red along the meter.
void setMeterColour(SDL_Renderer* renderer, float position) {
    // The colour comes from the whole bar's position, so a bar at 0.8 is entirely yellow rather
    // than green with a yellow tip.
    if (position > 0.9f) {
        SDL_SetRenderDrawColor(renderer, 230, 70, 60, 255);
    } else if (position > 0.75f) {
        SDL_SetRenderDrawColor(renderer, 230, 200, 60, 255);
    } else {
        SDL_SetRenderDrawColor(renderer, 80, 200, 110, 255);
    }
}

void drawHorizontalMeter(SDL_Renderer* renderer, int x, int y, int w, int h, float position) {
    SDL_SetRenderDrawColor(renderer, 40, 46, 54, 255);
    const SDL_Rect back{x, y, w, h};
    SDL_RenderFillRect(renderer, &back);
    // The fill is rounded, so a position of 0.002 on 170 pixels gives 0 and only the background is
    // drawn; 0.5 gives 85.
    const int filled = static_cast<int>(std::lround(position * static_cast<float>(w)));
    if (filled <= 0) return;
    setMeterColour(renderer, position);
    const SDL_Rect bar{x, y, filled, h};
    SDL_RenderFillRect(renderer, &bar);
}

void drawVerticalMeter(SDL_Renderer* renderer, int x, int y, int w, int h, float position) {
    SDL_SetRenderDrawColor(renderer, 40, 46, 54, 255);
    const SDL_Rect back{x, y, w, h};
    SDL_RenderFillRect(renderer, &back);
    const int filled = static_cast<int>(std::lround(position * static_cast<float>(h)));
    if (filled <= 0) return;
    setMeterColour(renderer, position);
    // It fills from the bottom, so the top edge sits at y + h - filled.
    const SDL_Rect bar{x, y + h - filled, w, filled};
    SDL_RenderFillRect(renderer, &bar);
}

}  // namespace

// The renderer and window go before the video subsystem they belong to is shut down.
PlayerWindow::~PlayerWindow() {
    destroyWindow();
    if (display_ != nullptr) XCloseDisplay(display_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PlayerWindow::open(const std::string& title) {
    if (!hasDisplay()) return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // The offscreen and dummy drivers show nothing, so video is shut down again and false sends
    // the caller to the terminal.
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    songTitle_ = title;
    title_ = title;
    window_ = SDL_CreateWindow(title.c_str(), 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
    if (window_ == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // This is set only once a window exists: earlier failures shut video down themselves, and the
    // destructor does so only after this point.
    videoStarted_ = true;
    // Software rendering: a few rectangles a frame need no GPU.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    // The key state and XInput need an X server, so this runs only on the x11 driver; elsewhere
    // display_ stays null and Escape comes from SDL alone.
    if (std::strcmp(driver, "x11") == 0) {
        display_ = XOpenDisplay(nullptr);
        if (display_ != nullptr) {
            // This is 0 when no keycode maps to Escape; globalKeys is then false everywhere.
            escapeKeycode_ = XKeysymToKeycode(display_, XK_Escape);
            listenForKeyPresses();
        }
    }
    // An empty status is drawn so the window shows something at once.
    draw(PlayStatus{});
    return true;
}

// Raw key presses of every device, whichever window has the focus (XInput 2.1 sends
// them to a root-window selection even during grabs). They catch a press too short
// for the key state to show between two polls.
void PlayerWindow::listenForKeyPresses() {
    int opcode = 0;
    int event = 0;
    int error = 0;
    // On any failure inputOpcode_ stays -1, and escapeKeyPressEvents matches no event but still
    // drains the queue.
    if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) return;
    int major = 2;
    int minor = 1;
    // The requested version goes in; the server writes back the version it has.
    if (XIQueryVersion(display_, &major, &minor) != Success) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    if (XISelectEvents(display_, DefaultRootWindow(display_), &events, 1) != Success) return;
    XFlush(display_);
    inputOpcode_ = opcode;
}

bool PlayerWindow::escapeKeyPressEvents() {
    bool pressed = false;
    // Every pending event on this connection is read, not only XInput ones, so the queue cannot
    // build up; the data of each matching cookie is fetched and freed.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != inputOpcode_) continue;
        if (!XGetEventData(display_, &cookie)) continue;
        if (cookie.evtype == XI_RawKeyPress && static_cast<const XIRawEvent*>(cookie.data)->detail == escapeKeycode_) {
            pressed = true;
        }
        XFreeEventData(display_, &cookie);
    }
    return pressed;
}

void PlayerWindow::destroyWindow() {
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    window_ = nullptr;
}

bool PlayerWindow::escapePressed() {
    bool pressed = false;
    const bool globalKeys = display_ != nullptr && escapeKeycode_ != 0;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) pressed = true;
        // A request to close is no request to stop. Without the global key state the
        // window must stay to receive Escape.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE && globalKeys) {
            destroyWindow();
        }
    }
    if (globalKeys) {
        if (escapeKeyPressEvents()) pressed = true;
        char keys[32];
        XQueryKeymap(display_, keys);
        // The keymap is 256 bits, one per keycode: keycode 9 is byte 1, bit 1.
        if ((keys[escapeKeycode_ / 8] & (1 << (escapeKeycode_ % 8))) != 0) pressed = true;
    } else if (window_ != nullptr) {
        // This is the window's own keyboard state, read only while the window still exists.
        const Uint8* state = SDL_GetKeyboardState(nullptr);
        if (state[SDL_SCANCODE_ESCAPE] != 0) pressed = true;
    }
    return pressed;
}

// This needs display_ and escapeKeycode_; every caller checks globalKeys first.
bool PlayerWindow::globalEscapeDown() {
    bool pressed = escapeKeyPressEvents();
    char keys[32];
    XQueryKeymap(display_, keys);
    if ((keys[escapeKeycode_ / 8] & (1 << (escapeKeycode_ % 8))) != 0) pressed = true;
    return pressed;
}

void PlayerWindow::pollKeys(bool globalEscape, std::vector<int>& keys) {
    const bool globalKeys = display_ != nullptr && escapeKeycode_ != 0;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        // Only the four non-printing keys come from key-down events; printable keys come from text
        // input, so none is appended twice.
        if (event.type == SDL_KEYDOWN) {
            switch (event.key.keysym.sym) {
                case SDLK_ESCAPE: keys.push_back(kKeyEscape); break;
                case SDLK_LEFT: keys.push_back(kKeyLeft); break;
                case SDLK_RIGHT: keys.push_back(kKeyRight); break;
                case SDLK_HOME: keys.push_back(kKeyHome); break;
                default: break;
            }
        }
        // Printable keys as the keyboard layout types them ("?" included).
        if (event.type == SDL_TEXTINPUT) {
            for (const char* c = event.text.text; *c != '\0'; ++c) {
                // Only printable ASCII bytes are kept, so the bytes of a non-ASCII character are
                // all dropped.
                if (*c >= 0x20 && *c < 0x7F) keys.push_back(*c);
            }
        }
        // The window closes only when Escape can also be read globally, matching escapePressed.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE && globalKeys &&
            globalEscape) {
            destroyWindow();
        }
    }
    if (globalEscape && globalKeys && globalEscapeDown()) keys.push_back(kKeyEscape);
    // Raw presses are drained even when unused, so a stale press does not count once globalEscape
    // is on again.
    if (!globalEscape && globalKeys) escapeKeyPressEvents();  // drained, not used
}

void PlayerWindow::draw(const PlayStatus& status) {
    if (renderer_ == nullptr) return;
    // The title is built on every frame, but SDL_SetWindowTitle runs only when it changes.
    const std::string title = status.info.empty() ? songTitle_ : status.info + " - " + songTitle_;
    if (title != title_) {
        SDL_SetWindowTitle(window_, title.c_str());
        title_ = title;
    }
    SDL_SetRenderDrawColor(renderer_, 16, 20, 24, 255);
    SDL_RenderClear(renderer_);

    // Time, m:ss.d, at 5 pixels per font pixel.
    const std::string time = formatSongTime(status.seconds);
    if (status.silent) {
        SDL_SetRenderDrawColor(renderer_, 120, 126, 134, 255);
    } else {
        SDL_SetRenderDrawColor(renderer_, 220, 226, 232, 255);
    }
    drawText(renderer_, time.c_str(), 14, 12, 5);

    // Master left and right under the time, the sixteen channels to the right.
    drawHorizontalMeter(renderer_, 14, 58, 170, 10, status.left);
    drawHorizontalMeter(renderer_, 14, 74, 170, 10, status.right);
    for (int c = 0; c < LevelMeter::kChannels; ++c) {
        drawVerticalMeter(renderer_, 200 + c * 12, 12, 9, 72, status.channels[c]);
    }
    // The state line under the meters, cut short with "..." where it does not fit
    // (the title holds all of it).
    if (!status.info.empty()) {
        // At scale 2 a character takes 8 pixels, so (400 - 14) / 8 = 48 characters fit.
        constexpr size_t kFits = (kWidth - 14) / 8;
        const std::string line = elided(status.info, kFits);
        // This is 0 only when the first six characters are exactly "error:"; a shorter state
        // compares unequal and keeps the grey colour.
        if (status.info.compare(0, 6, "error:") == 0) {
            SDL_SetRenderDrawColor(renderer_, 230, 110, 100, 255);
        } else {
            SDL_SetRenderDrawColor(renderer_, 170, 176, 184, 255);
        }
        drawText(renderer_, line.c_str(), 14, 88, 2);
    }
    SDL_RenderPresent(renderer_);
}

void PlayerWindow::showMessage(const char* message) {
    // There is no parent window, so the box also shows after the window has been destroyed.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, message, message, nullptr);
}

}  // namespace doziveda
