// `doziveda info [SONG] [--json] [--gm PATH]`: what a song holds.
#include <cstdio>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "app/song_source.h"

namespace doziveda {

namespace {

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

nlohmann::ordered_json effectsOf(const Bus& b) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (b.vocoder.enabled) list.push_back("vocoder");
    if (b.distortionLeft.enabled) list.push_back("distortion");
    if (b.filterLeft.enabled) list.push_back("filter");
    if (b.delayLeft.enabled) list.push_back("delay");
    if (b.reverbLeft.enabled) list.push_back("reverb");
    return list;
}

nlohmann::ordered_json describe(LoadedSong& song) {
    Player& player = song.player;
    Synth& synth = *player.synth();
    const EventList& events = *player.eventList();
    nlohmann::ordered_json info;
    info["song"] = song.input.name;
    info["bytes"] = song.input.image.size();
    const int32_t lastTime = events.count == 0 ? 0 : events.items[events.count - 1].time;
    info["durationSeconds"] = static_cast<double>(lastTime) / 44100.0;
    info["samplesPerTick"] = events.samplesPerTick;

    uint32_t noteOns[16] = {}, noteOffs[16] = {}, controllers[16] = {};
    for (uint32_t i = 0; i < events.count; ++i) {
        const Event& e = events.items[i];
        const int ch = e.status & 0x0F;
        switch (e.status & 0xF0) {
            case 0x90: ++noteOns[ch]; break;
            case 0x80: ++noteOffs[ch]; break;
            default: ++controllers[ch]; break;
        }
    }
    info["events"] = events.count;

    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    int totalPolyphony = 0;
    int gmOscillators = 0;
    for (int c = 0; c < Synth::kChannels; ++c) {
        const Channel& channel = synth.channels[c];
        for (const Patch& patch : channel.patches) {
            for (const Oscillator& osc : patch.oscillators) {
                if (osc.waveform == 8 && (osc.flags & 1)) ++gmOscillators;
            }
        }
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
        for (int k = 0; k < 11; ++k) used[channel.octavePatch[k]] = true;
        for (int p = 0; p < Channel::kPatches; ++p) {
            if (!used[p]) continue;
            for (const Oscillator& osc : channel.patches[p].oscillators) {
                if (osc.flags & 1) waves.push_back(waveformName(osc.waveform));
            }
        }
        entry["waveforms"] = waves;
        if (channel.enabled) totalPolyphony += channel.polyphony;
        channels.push_back(entry);
    }
    info["channels"] = channels;
    info["polyphony"] = totalPolyphony;

    nlohmann::ordered_json buses = nlohmann::ordered_json::array();
    for (int b = 0; b < Synth::kBuses; ++b) {
        const Bus& bus = synth.buses[b];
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
        entry["decoded"] = buffer.decoded;
        samples.push_back(entry);
    }
    info["samples"] = samples;
    nlohmann::ordered_json gm;
    gm["oscillators"] = gmOscillators;
    gm["loaded"] = player.gmCollection().loaded;
    gm["bytes"] = player.gmCollection().bytes.size();
    info["generalMidi"] = gm;
    return info;
}

void printText(const nlohmann::ordered_json& info) {
    std::printf("%s: %zu bytes, %.1f s to the last event, %u events\n", info["song"].get<std::string>().c_str(),
                info["bytes"].get<size_t>(), info["durationSeconds"].get<double>(), info["events"].get<uint32_t>());
    std::printf("channels (polyphony %d in all):\n", info["polyphony"].get<int>());
    for (const auto& c : info["channels"]) {
        std::string effects;
        for (const auto& e : c["effects"]) effects += " " + e.get<std::string>();
        std::string waves;
        for (const auto& w : c["waveforms"]) waves += (waves.empty() ? "" : ", ") + w.get<std::string>();
        std::printf("  %2d %s voices %d, %u notes, %u note-offs, %u controllers; %s;%s\n", c["channel"].get<int>(),
                    c["enabled"].get<bool>() ? "on " : "off", c["polyphony"].get<int>(), c["noteOns"].get<uint32_t>(),
                    c["noteOffs"].get<uint32_t>(), c["controllers"].get<uint32_t>(),
                    waves.empty() ? "no oscillators" : waves.c_str(), effects.empty() ? " no effects" : effects.c_str());
    }
    for (const auto& b : info["buses"]) {
        std::string effects;
        for (const auto& e : b["effects"]) effects += " " + e.get<std::string>();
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
    const auto& gm = info["generalMidi"];
    std::printf("General MIDI: %d oscillator(s) play from the collection; %s\n", gm["oscillators"].get<int>(),
                gm["loaded"].get<bool>() ? (std::to_string(gm["bytes"].get<size_t>()) + " bytes loaded").c_str()
                                         : "no collection file found");
}

}  // namespace

void addInfoCommand(CLI::App& app, CommandAction& action) {
    struct Options {
        std::string song;
        std::string gm;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* info = app.add_subcommand("info", "Show what a song holds");
    info->add_option("song", options->song, "Song image or song text (default: the built-in song)");
    info->add_option("--gm", options->gm, "General MIDI collection file");
    info->add_flag("--json", options->json, "Print JSON for scripts");
    info->callback([&action, options] {
        action = [options] {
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
