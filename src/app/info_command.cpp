// `doziveda info [SONG] [--json] [--gm PATH]`: what a song holds.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli.h"
#include "authoring/gm_collection_check.h"
#include "authoring/song_metadata.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

// Names a sample buffer's format tag for display. Any tag not listed shows as "unknown", and the
// JSON also keeps the number itself.
const char* codecName(uint16_t tag) {
    switch (tag) {
        case 0x0001: return "PCM";
        case 0x0002: return "MS ADPCM";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0011: return "IMA ADPCM";
        case 0x0031: return "GSM 6.10";
        default: return "unknown";
    }
}

// Any waveform index outside 0 to 9, negative ones included, shows as "silent".
const char* waveformName(int32_t waveform) {
    switch (waveform) {
        case 0: return "triangle";
        case 1: return "soft square";
        case 2: return "saw";
        case 3: return "noise";
        case 4: return "soft pulse";
        case 5: return "bank sample";
        case 6: return "plucked string";
        case 7: return "falling ramp";
        case 8: return "GM sample";
        case 9: return "fixed sample";
        default: return "silent";
    }
}

// Every Verdict case returns, so the empty string after the switch is reached only by a value
// outside the enumeration.
const char* verdictName(GmCollectionCheck::Verdict verdict) {
    switch (verdict) {
        case GmCollectionCheck::Verdict::NotUsed: return "not used";
        case GmCollectionCheck::Verdict::NoCollection: return "no collection";
        case GmCollectionCheck::Verdict::NotRecorded: return "not recorded";
        case GmCollectionCheck::Verdict::Same: return "same";
        case GmCollectionCheck::Verdict::Different: return "different";
    }
    return "";
}

// Lists the channel's enabled effects in a fixed order, so a song prints them the same way each
// time; an empty array means no effects.
nlohmann::ordered_json effectsOf(const Channel& c) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (c.vocoder.enabled) list.push_back("vocoder");
    if (c.chorus.enabled) list.push_back("chorus");
    if (c.distortion.enabled) list.push_back("distortion");
    if (c.biquadFilter.enabled) list.push_back("filter");
    if (c.delay.enabled) list.push_back("delay");
    if (c.reverb.enabled) list.push_back("reverb");
    return list;
}

// A bus's stereo units are judged by their left side alone, so each effect appears once. A bus has
// no chorus entry.
nlohmann::ordered_json effectsOf(const Bus& b) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (b.vocoder.enabled) list.push_back("vocoder");
    if (b.distortionLeft.enabled) list.push_back("distortion");
    if (b.filterLeft.enabled) list.push_back("filter");
    if (b.delayLeft.enabled) list.push_back("delay");
    if (b.reverbLeft.enabled) list.push_back("reverb");
    return list;
}

// A Standard MIDI File's arrangement: the program map (melodic parts) and the
// drum split, with what the arrangement and its compile noted.
nlohmann::ordered_json describe(const MidiArrangement& arrangement, const std::vector<std::string>& notices) {
    nlohmann::ordered_json programs = nlohmann::ordered_json::array();
    nlohmann::ordered_json drums = nlohmann::ordered_json::array();
    for (const ArrangedPart& part : arrangement.parts) {
        nlohmann::ordered_json entry;
        // Channels and programs are stored counting from 0 and shown counting from 1, the way MIDI
        // channels and programs are usually numbered: stored channel 9 shows as 10.
        entry["midiChannel"] = part.midiChannel + 1;
        if (part.drumPiece >= 0) {
            entry["piece"] = drumPieces()[part.drumPiece].name;
            nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
            for (const DrumNotes& group : drumPieces()[part.drumPiece].groups) {
                // Each note range goes out as a two-element array [low, high], with all groups of
                // the piece flattened into one list.
                for (const auto& [low, high] : group.notes) ranges.push_back({low, high});
            }
            entry["noteRanges"] = ranges;
        } else {
            entry["program"] = part.program + 1;
            entry["name"] = part.name;
            // Programs come in families of eight: program index 24, shown as 25, falls in family
            // 24 / 8 = 3.
            entry["family"] = kProgramFamilies[part.program / 8].name;
        }
        // From here on, drum entries and melodic entries share the same fields; they are told
        // apart only by the list they are pushed into.
        entry["channel"] = part.synthChannel;
        entry["preset"] = part.preset;
        entry["notes"] = part.notes;
        entry["mostAtOnce"] = part.peakNotes;
        entry["merged"] = part.merged;
        (part.drumPiece >= 0 ? drums : programs).push_back(entry);
    }
    nlohmann::ordered_json out;
    out["channels"] = arrangement.channels;
    out["programs"] = programs;
    out["drums"] = drums;
    out["notices"] = notices;
    return out;
}

// Builds the description that both output modes use. printText reads back exactly these keys, so a
// key renamed here must change there too. Event counts come from the player's event list, channels
// and buses from its synth, and samples from its bank.
nlohmann::ordered_json describe(LoadedSong& song) {
    Player& player = song.player;
    Synth& synth = *player.synth();
    const EventList& events = *player.eventList();
    nlohmann::ordered_json info;
    info["song"] = song.input.name;
    const SongMetadata metadata = readSongMetadata(song.input.image);
    // An empty title or author becomes JSON null, which printText treats as absent.
    info["title"] = metadata.title.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(metadata.title);
    info["author"] = metadata.author.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(metadata.author);
    info["bytes"] = song.input.image.size();
    // The duration is the time of the last item in the list, in samples at 44100 per second. A
    // last time of 441000 gives 10.0 s, and an empty list gives 0.
    const int32_t lastTime = events.count == 0 ? 0 : events.items[events.count - 1].time;
    info["durationSeconds"] = static_cast<double>(lastTime) / 44100.0;
    info["samplesPerTick"] = events.samplesPerTick;

    uint32_t noteOns[16] = {}, noteOffs[16] = {}, controllers[16] = {};
    for (uint32_t i = 0; i < events.count; ++i) {
        const Event& e = events.items[i];
        // The low four bits of a status byte are the MIDI channel, so ch is 0 to 15 and always
        // falls within the 16 counters.
        const int ch = e.status & 0x0F;
        switch (e.status & 0xF0) {
            case 0x90: ++noteOns[ch]; break;
            case 0x80: ++noteOffs[ch]; break;
            // Every status other than note-on and note-off, not only controller changes, is
            // counted under controllers.
            default: ++controllers[ch]; break;
        }
    }
    info["events"] = events.count;

    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    int totalPolyphony = 0;
    for (int c = 0; c < Synth::kChannels; ++c) {
        const Channel& channel = synth.channels[c];
        // A channel is listed when it is enabled or has any note-on or other non-note-off event.
        // Note-offs alone do not keep a disabled channel in the list.
        if (!channel.enabled && noteOns[c] == 0 && controllers[c] == 0) continue;
        nlohmann::ordered_json entry;
        entry["channel"] = c;
        entry["enabled"] = channel.enabled != 0;
        entry["polyphony"] = channel.polyphony;
        entry["noteOns"] = noteOns[c];
        entry["noteOffs"] = noteOffs[c];
        entry["controllers"] = controllers[c];
        entry["effects"] = effectsOf(channel);
        nlohmann::ordered_json waves = nlohmann::ordered_json::array();
        bool used[8] = {};
        // Marks each patch number named by the first eleven entries of octavePatch; the loop below
        // lists waveforms only from those patches.
        for (int k = 0; k < 11; ++k) used[channel.octavePatch[k]] = true;
        for (int p = 0; p < Channel::kPatches; ++p) {
            if (!used[p]) continue;
            for (const Oscillator& osc : channel.patches[p].oscillators) {
                // Only oscillators with the lowest flag bit set are listed, and the same waveform
                // may appear several times.
                if (osc.flags & 1) waves.push_back(waveformName(osc.waveform));
            }
        }
        entry["waveforms"] = waves;
        // The total counts enabled channels only, although disabled channels with events are still
        // listed.
        if (channel.enabled) totalPolyphony += channel.polyphony;
        channels.push_back(entry);
    }
    info["channels"] = channels;
    info["polyphony"] = totalPolyphony;

    nlohmann::ordered_json buses = nlohmann::ordered_json::array();
    for (int b = 0; b < Synth::kBuses; ++b) {
        const Bus& bus = synth.buses[b];
        // A bus that nothing sends to and nothing modulates is left out.
        if (bus.sendMask == 0 && bus.modulatorMask == 0) continue;
        nlohmann::ordered_json entry;
        entry["bus"] = b;
        entry["sendMask"] = bus.sendMask;
        entry["modulatorMask"] = bus.modulatorMask;
        entry["effects"] = effectsOf(bus);
        buses.push_back(entry);
    }
    info["buses"] = buses;

    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    for (const SampleBuffer& buffer : player.sampleBank().buffers) {
        nlohmann::ordered_json entry;
        entry["codec"] = codecName(buffer.formatTag);
        entry["formatTag"] = buffer.formatTag;
        entry["channels"] = buffer.channels;
        entry["rate"] = buffer.sampleRate;
        entry["dataBytes"] = buffer.dataBytes;
        entry["length"] = buffer.length();
        // A buffer that is not decoded is still listed; printText marks it as one that cannot be
        // decoded.
        entry["decoded"] = buffer.decoded;
        samples.push_back(entry);
    }
    info["samples"] = samples;
    const GmCollectionCheck check = checkGmCollection(song);
    const auto stampJson = [](const std::optional<GmCollectionStamp>& stamp) {
        if (!stamp) return nlohmann::ordered_json();
        char crc[16];
        // The checksum prints as eight hex digits with leading zeros, for example 0x0000abcd.
        std::snprintf(crc, sizeof crc, "0x%08x", stamp->crc32);
        return nlohmann::ordered_json{
            {"bytes", stamp->fileBytes}, {"crc32", crc}, {"text", describeGmCollectionStamp(*stamp)}};
    };
    nlohmann::ordered_json gm;
    gm["oscillators"] = check.oscillators;
    gm["usesCollection"] = check.usesCollection();
    gm["madeWith"] = stampJson(check.madeWith);
    // The path is given only when a collection is in use; printText takes a null collection to
    // mean that no file was found.
    gm["collection"] = check.inUse ? nlohmann::ordered_json(song.gm->path()) : nlohmann::ordered_json();
    gm["inUse"] = stampJson(check.inUse);
    gm["verdict"] = verdictName(check.verdict);
    info["generalMidi"] = gm;
    // Only an input arranged from a Standard MIDI File carries an arrangement; other songs have no
    // arrangement key at all.
    if (song.input.arrangement) info["arrangement"] = describe(*song.input.arrangement, song.input.notices);
    return info;
}

// Reads the keys that describe wrote. get<T> throws nlohmann's type_error when a value's JSON type
// does not fit, so the two functions must agree on each key's type.
void printText(const nlohmann::ordered_json& info) {
    std::printf("%s: %zu bytes, %.1f s to the last event, %u events\n", info["song"].get<std::string>().c_str(),
                info["bytes"].get<size_t>(), info["durationSeconds"].get<double>(), info["events"].get<uint32_t>());
    if (!info["title"].is_null()) std::printf("title: %s\n", info["title"].get<std::string>().c_str());
    if (!info["author"].is_null()) std::printf("author: %s\n", info["author"].get<std::string>().c_str());
    std::printf("channels (polyphony %d in all):\n", info["polyphony"].get<int>());
    for (const auto& c : info["channels"]) {
        std::string effects;
        for (const auto& e : c["effects"]) effects += " " + e.get<std::string>();
        std::string waves;
        // Waveforms are joined with ", ", while each effect carries its own leading space, which
        // is why the format puts ";" straight before the effects.
        for (const auto& w : c["waveforms"]) waves += (waves.empty() ? "" : ", ") + w.get<std::string>();
        // "on " has a trailing space so that both states take three columns and the rows line up.
        std::printf("  %2d %s voices %d, %u notes, %u note-offs, %u controllers; %s;%s\n", c["channel"].get<int>(),
                    c["enabled"].get<bool>() ? "on " : "off", c["polyphony"].get<int>(), c["noteOns"].get<uint32_t>(),
                    c["noteOffs"].get<uint32_t>(), c["controllers"].get<uint32_t>(),
                    waves.empty() ? "no oscillators" : waves.c_str(),
                    effects.empty() ? " no effects" : effects.c_str());
    }
    for (const auto& b : info["buses"]) {
        std::string effects;
        for (const auto& e : b["effects"]) effects += " " + e.get<std::string>();
        // Masks print as at least four hex digits, zero-padded.
        std::printf("bus %d: sends 0x%04x, modulators 0x%04x;%s\n", b["bus"].get<int>(), b["sendMask"].get<int>(),
                    b["modulatorMask"].get<int>(), effects.empty() ? " no effects" : effects.c_str());
    }
    std::printf("samples: %zu\n", info["samples"].size());
    int n = 1;
    for (const auto& s : info["samples"]) {
        std::printf("  %d: %s, %u Hz, %u channel(s), %u bytes -> %u samples%s\n", n++,
                    s["codec"].get<std::string>().c_str(), s["rate"].get<uint32_t>(), s["channels"].get<unsigned>(),
                    s["dataBytes"].get<uint32_t>(), s["length"].get<uint32_t>(),
                    s["decoded"].get<bool>() ? "" : " (cannot be decoded)");
    }
    // The arrangement section prints only when describe added that key.
    if (info.contains("arrangement")) {
        const auto& a = info["arrangement"];
        std::printf("arranged from a MIDI file on %d channels:\n", a["channels"].get<int>());
        for (const auto& p : a["programs"]) {
            std::printf("  channel %2d  %-11s  MIDI channel %2d program %3d  %s (%s), %u notes%s\n",
                        p["channel"].get<int>(), p["preset"].get<std::string>().c_str(), p["midiChannel"].get<int>(),
                        p["program"].get<int>(), p["name"].get<std::string>().c_str(),
                        p["family"].get<std::string>().c_str(), p["notes"].get<uint32_t>(),
                        p["merged"].get<bool>() ? ", merged" : "");
        }
        for (const auto& d : a["drums"]) {
            std::printf("  channel %2d  %-11s  MIDI channel %2d drums: %s, %u notes%s\n", d["channel"].get<int>(),
                        d["preset"].get<std::string>().c_str(), d["midiChannel"].get<int>(),
                        d["piece"].get<std::string>().c_str(), d["notes"].get<uint32_t>(),
                        d["merged"].get<bool>() ? ", merged" : "");
        }
    }
    const auto& gm = info["generalMidi"];
    // When no oscillator uses the collection, nothing about collection files is printed.
    if (!gm["usesCollection"].get<bool>()) {
        std::printf("General MIDI: no oscillator plays from the collection\n");
        return;
    }
    std::printf("General MIDI: %d oscillator(s) play from the collection\n", gm["oscillators"].get<int>());
    if (!gm["madeWith"].is_null()) std::printf("  made with: %s\n", gm["madeWith"]["text"].get<std::string>().c_str());
    if (gm["collection"].is_null()) {
        std::printf("  in use: no collection file found; those oscillators are silent\n");
        return;
    }
    const std::string verdict = gm["verdict"].get<std::string>();
    // Verdicts other than "same" and "different" add nothing after the stamp text.
    std::printf("  in use: %s (%s)%s\n", gm["collection"].get<std::string>().c_str(),
                gm["inUse"]["text"].get<std::string>().c_str(),
                verdict == "same"        ? ", the same"
                : verdict == "different" ? ", a different one: its samples will not sound as made"
                                         : "");
}

}  // namespace

void addInfoCommand(CLI::App& app, CommandAction& action) {
    // The options live in a shared_ptr that both lambdas capture, so they outlive this function
    // until the command runs.
    struct Options {
        std::string song;
        std::string gm;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* info = app.add_subcommand("info", "Show what a song holds");
    info->add_option("song", options->song, "Song image, song text or Standard MIDI File (default: the built-in song)");
    info->add_option("--gm", options->gm, "General MIDI collection file");
    info->add_flag("--json", options->json, "Print JSON for scripts");
    // Parsing only stores the work in action; the song is loaded and described when the caller
    // later runs it.
    info->callback([&action, options] {
        action = [options] {
            // The --gm value is used both for reading the input and for loading the song.
            auto song = loadSong(readSongInput(options->song, options->gm), options->gm);
            const nlohmann::ordered_json description = describe(*song);
            if (options->json) {
                std::cout << description.dump(2) << "\n";
            } else {
                printText(description);
            }
            return 0;
        };
    });
}

}  // namespace doziveda
