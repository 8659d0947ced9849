// `doziveda dump [SONG] [--gm PATH]`: what the loader made of a song, one line per
// item in the loader's visit order: "I tag position value" for every int parameter,
// "F tag position value" (hexadecimal float) for every float parameter, then
// "E time status data1 data2" for the sorted events and "S length" for each decoded
// bank sample. Meant for comparing two implementations or two versions of a song.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "app/cli.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

void printDump(Player& player, std::FILE* out) {
    Synth& synth = *player.synth();
    auto onInt = [out](int32_t& value, uint32_t tag, uint32_t i) { std::fprintf(out, "I %x %u %d\n", tag, i, value); };
    auto onFloat = [out](float& value, uint32_t tag, uint32_t i) {
        std::fprintf(out, "F %x %u %a\n", tag, i, static_cast<double>(value));
    };
    for (Channel& channel : synth.channels) visitParams(channel, onInt, onFloat);
    for (Bus& bus : synth.buses) visitParams(bus, onInt, onFloat);
    const EventList& events = *player.eventList();
    for (uint32_t i = 0; i < events.count; ++i) {
        const Event& e = events.items[i];
        std::fprintf(out, "E %d %x %u %u\n", e.time, e.status, e.data1, e.data2);
    }
    for (const SampleBuffer& buffer : player.sampleBank().buffers) std::fprintf(out, "S %u\n", buffer.length());
}

}  // namespace

void addDumpCommand(CLI::App& app, CommandAction& action) {
    struct Options {
        std::string song;
        std::string gm;
    };
    auto options = std::make_shared<Options>();
    CLI::App* dump = app.add_subcommand("dump", "Print every loaded parameter, event and sample length of a song");
    dump->add_option("song", options->song, "Song image, song text or Standard MIDI File (default: the built-in song)");
    dump->add_option("--gm", options->gm, "General MIDI collection file");
    dump->callback([&action, options] {
        action = [options] {
            auto song = loadSong(readSongInput(options->song, options->gm), options->gm);
            printDump(song->player, stdout);
            return 0;
        };
    });
}

}  // namespace doziveda
