// Reading engine parameters from a resolved song-text table onto an engine object.
//
// Keys are the engine's own names (param_names.h): parameters ("cutoff",
// "octavePatch" as a list), parts ("reverb", "bankPlayer") as tables, and parts
// held in arrays ("patches", "oscillators") as tables keyed by index ("patches.3").
// Values are written as the parameter's style says (song_format_names.h): numbers,
// switches, names, flag lists, channel lists; see docs/song-format.md.
//
// Two keys are the reader's own: an oscillator's `gmSample`, a sample of the
// SoundFont by name (it sets gmSampleOffset and gmSampleLength, the waveform to
// "gm", and the gmPlayer's loop and rateScale from the SoundFont, each unless the
// table writes it itself); and a bankPlayer's `bankIndex` may name a sample of the
// song's [[samples]] instead of giving its number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "authoring/param_names.h"
#include "authoring/preset_library.h"
#include "authoring/soundfont.h"

namespace doziveda {

struct ParamObject;

struct ParamReaderContext {
    // [[samples]] names and their bank numbers (from 1).
    std::map<std::string, int32_t> sampleNumbers;
    // The SoundFont gmSample names are looked up in; node and keyPath are the
    // gmSample value, for messages.
    std::function<const SoundFont&(const toml::node& node, const std::string& keyPath)> soundFont;
};

// Applies every key of table to object, which is of class paramClass. Keys in
// `skip` are the caller's (event lists on a channel, say) and are left alone.
// Raises SongCompileError for an unknown key or a value that does not fit.
void applyParamTable(ParamObject& object, ParamClass paramClass, const ResolvedTable& table, const std::string& keyPath,
                     const ParamReaderContext& context, const std::set<std::string>& skip = {});

}  // namespace doziveda
