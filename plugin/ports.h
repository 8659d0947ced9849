// The instrument's ports and identifiers, shared by the plugin and the program that
// writes its Turtle description, so that the two can never disagree.
#pragma once

#include <cstdint>

namespace doziveda::lv2 {

inline constexpr const char* kPluginUri = "urn:doziveda:instrument";
// Parameters and state keys: kPluginUri + "#song" ...
inline constexpr const char* kSongUri = "urn:doziveda:instrument#song";      // atom:Path, writable
inline constexpr const char* kStatusUri = "urn:doziveda:instrument#status";  // atom:String, readable
inline constexpr const char* kImageUri = "urn:doziveda:instrument#image";    // state: the song image
// atom:Path, writable: setting it writes the take (what was played) to that file.
inline constexpr const char* kTakeUri = "urn:doziveda:instrument#take";

enum Port : uint32_t {
    kPortInput = 0,      // atom: MIDI, patch:Set / patch:Get, time:Position
    kPortNotify = 1,     // atom: patch:Set replies (status, song path)
    kPortLeft = 2,       // audio out
    kPortRight = 3,      // audio out
    kPortLatency = 4,    // control out: lv2:latency
    kPortPlaySong = 5,   // control in, toggled: the song's own events play
    kPortFreewheel = 6,  // control in, lv2:freeWheeling
    kPortFirstController = 7,
};
// Controllers 1 to 33 of the song channel that MIDI channel 1 plays, one port each
// (controller 0 only stores its value and has none).
inline constexpr uint32_t kFirstController = 1;
inline constexpr uint32_t kControllerPorts = 33;
inline constexpr uint32_t kPortCount = kPortFirstController + kControllerPorts;

// Largest song image a saved session stores (a larger song is stored by its path alone).
inline constexpr uint64_t kMaxStateImageBytes = uint64_t{16} << 20;
// Memory the checkpoints of one instance's song may take.
inline constexpr uint64_t kSeekerMemoryBytes = uint64_t{64} << 20;

}  // namespace doziveda::lv2
