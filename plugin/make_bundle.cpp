// Writes the instrument's bundle description at build time: manifest.ttl, the
// plugin's own doziveda.ttl (ports, parameters, features), presets.ttl (one preset
// per instrument of presets/, on MIDI channel 1), and songs/ (the default song's
// text and compiled image, and each preset's song text). The controller ports are
// named from the song format's controller names, so the two never disagree.
//
//   make_bundle BUNDLE_DIR PRESET_DIR BINARY_NAME
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/song_compiler.h"
#include "authoring/song_format_names.h"
#include "ports.h"

namespace fs = std::filesystem;
using namespace doziveda;
using namespace doziveda::lv2;

namespace {

// What the default song plays on MIDI channels 1 to 16 (song channels 0 to 15).
constexpr const char* kDefaultChannels[16] = {"piano", "bass", "lead",   "pad",  "pluck", "strings",
                                              "brass", "organ", "guitar", "kick", "snare", "hat",
                                              "bell",  "reed",  "ensemble", "tom"};

// Builds the text of a song that names an instrument on each of the 16 channels and has no notes.
// An empty first gives the default song; otherwise song channel 0 plays first and channels 1 to 15
// keep the defaults. For example, songText("x", "organ") puts "organ" on channel 0 and "bass" on
// channel 1.
std::string songText(const std::string& title, const std::string& first) {
    std::ostringstream text;
    text << "# The instrument's " << (first.empty() ? "default song" : "preset song for " + first)
         << ": an instrument on each MIDI channel, no notes.\n"
         << "# MIDI channel n plays song channel n - 1. Written by the build (plugin/make_bundle.cpp).\n\n"
         << "[song]\ntitle = \"" << title << "\"\n";
    for (int channel = 0; channel < 16; ++channel) {
        // Only channel 0 (MIDI channel 1) takes the preset's instrument, which is the channel the
        // controller ports of ports.h act on.
        const std::string use = channel == 0 && !first.empty() ? first : kDefaultChannels[channel];
        text << "\n[channel." << channel << "]\nuse = \"" << use << "\"\n";
    }
    return text.str();
}

// Standard base64 with '=' padding: every 3 input bytes give 4 digits. A short last group reads
// zeros for its missing bytes and pads them. For example, 4 bytes give 8 characters, the last two
// being "==". An empty vector gives an empty string.
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        // The three bytes form one 24-bit value, and each 6-bit field from the top picks a digit.
        const uint32_t v = a << 16 | b << 8 | c;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// Opened in binary mode, so the text reaches the file byte for byte, with no newline translation.
// A failed open or write throws, and main reports it and returns 1.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Prefixes that begin manifest.ttl, doziveda.ttl and presets.ttl alike, so every file can use the
// same short names.
const char* kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix log:   <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:  <http://lv2plug.in/ns/ext/worker#> .\n"
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// Writes doziveda.ttl: the song, take, status and image properties, then the plugin with its
// features, then every port. The port indices here must match the Port enum in ports.h.
std::string pluginTurtle() {
    std::ostringstream t;
    t << kPrefixes;
    t << "<" << kSongUri << ">\n    a lv2:Parameter ;\n    rdfs:label \"Song\" ;\n"
      << "    rdfs:comment \"A song text (.toml), a MIDI file or a song image whose instruments the MIDI channels "
         "play\" ;\n    rdfs:range atom:Path .\n\n";
    t << "<" << kTakeUri << ">\n    a lv2:Parameter ;\n    rdfs:label \"Write take\" ;\n"
      << "    rdfs:comment \"A MIDI file to write what was played to since the last take: imported with [[midi]] "
         "into the song, it renders as heard\" ;\n    rdfs:range atom:Path .\n\n";
    t << "<" << kStatusUri << ">\n    a lv2:Parameter ;\n    rdfs:label \"Status\" ;\n"
      << "    rdfs:comment \"What the instrument plays, and why a song did not load\" ;\n"
      << "    rdfs:range atom:String .\n\n";
    t << "<" << kImageUri << ">\n    a rdf:Property ;\n    rdfs:label \"Song image\" ;\n"
      << "    rdfs:comment \"The compiled song a saved state plays\" ;\n    rdfs:range atom:Chunk .\n\n";
    t << "<" << kPluginUri << ">\n"
      << "    a lv2:InstrumentPlugin, doap:Project ;\n"
      << "    doap:name \"doziveda\" ;\n"
      << "    lv2:project <" << kPluginUri << "#project> ;\n"
      << "    rdfs:comment \"The doziveda synthesiser: a song's instruments, played sample for sample as the song "
         "renders them\" ;\n"
      << "    lv2:requiredFeature urid:map, work:schedule ;\n"
      << "    lv2:optionalFeature log:log, lv2:hardRTCapable, state:mapPath, state:freePath ;\n"
      << "    lv2:extensionData state:interface, work:interface ;\n"
      << "    patch:writable <" << kSongUri << ">, <" << kTakeUri << "> ;\n"
      << "    patch:readable <" << kStatusUri << "> ;\n";
    // Each port body is collected first and joined at the end, because the last port closes with "
    // ." instead of " ,".
    std::vector<std::string> ports;
    auto add = [&](const std::string& body) { ports.push_back(body); };
    // The control input takes MIDI, patch messages and time positions. Its minimum size asks the
    // host for a buffer large enough for patch messages that carry paths.
    add("        a lv2:InputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
        "        atom:supports midi:MidiEvent, patch:Message, time:Position ;\n"
        "        lv2:designation lv2:control ;\n        rsz:minimumSize 16384 ;\n"
        "        lv2:index 0 ;\n        lv2:symbol \"control\" ;\n        lv2:name \"Control\"");
    add("        a lv2:OutputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
        "        atom:supports patch:Message ;\n        lv2:designation lv2:control ;\n"
        "        rsz:minimumSize 16384 ;\n"
        "        lv2:index 1 ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\"");
    add("        a lv2:OutputPort, lv2:AudioPort ;\n        lv2:index 2 ;\n        lv2:symbol \"out_left\" ;\n"
        "        lv2:name \"Left\"");
    add("        a lv2:OutputPort, lv2:AudioPort ;\n        lv2:index 3 ;\n        lv2:symbol \"out_right\" ;\n"
        "        lv2:name \"Right\"");
    // The latency output is the port the host reads to compensate the instrument's delay.
    add("        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index 4 ;\n        lv2:symbol \"latency\" ;\n"
        "        lv2:name \"Latency\" ;\n        lv2:designation lv2:latency ;\n"
        "        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n        lv2:minimum 0 ;\n"
        "        lv2:maximum 65536 ;\n        lv2:default 256");
    add("        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index 5 ;\n        lv2:symbol \"play_song\" ;\n"
        "        lv2:name \"Play song\" ;\n        lv2:portProperty lv2:toggled ;\n"
        "        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n        lv2:default 1");
    add("        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index 6 ;\n        lv2:symbol \"freewheel\" ;\n"
        "        lv2:name \"Free-wheeling\" ;\n        lv2:designation lv2:freeWheeling ;\n"
        "        lv2:portProperty lv2:toggled, pprops:notOnGUI ;\n"
        "        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n        lv2:default 0");
    // One integer port per controller. With kFirstController 1 and 33 ports, this covers
    // controllers 1 to 33 at indices 7 to 39.
    for (uint32_t i = 0; i < kControllerPorts; ++i) {
        const int number = static_cast<int>(kFirstController + i);
        std::string name = controllerName(number);
        std::string symbol = "cc_" + name;
        // Dots become underscores because an LV2 symbol must be a valid C identifier. For example,
        // a name "a.b" gives the symbol "cc_a_b", while the label keeps "a.b".
        for (char& c : symbol) {
            if (c == '.') c = '_';
        }
        std::ostringstream p;
        p << "        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " << kPortFirstController + i << " ;\n"
          << "        lv2:symbol \"" << symbol << "\" ;\n        lv2:name \"" << name << " (controller " << number
          << ")\" ;\n        lv2:portProperty lv2:integer ;\n        lv2:minimum 0 ;\n        lv2:maximum 127 ;\n"
          << "        lv2:default 0";
        add(p.str());
    }
    t << "    lv2:port [\n";
    // Joins the bodies as "[ p0 ] , [ p1 ] , ... [ pn ] ." so the list ends the plugin's
    // statement.
    for (size_t i = 0; i < ports.size(); ++i) t << ports[i] << (i + 1 < ports.size() ? "\n    ] , [\n" : "\n    ] .\n");
    t << "\n<" << kPluginUri << "#project>\n    a doap:Project ;\n    doap:name \"doziveda\" .\n";
    return t.str();
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, and any failure inside the try exits with 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bundle BUNDLE_DIR PRESET_DIR BINARY_NAME\n");
        return 2;
    }
    try {
        const fs::path bundle = argv[1];
        const fs::path presetDir = argv[2];
        const std::string binary = argv[3];
        // Anew each time: a song left in songs/ would be found as a preset of the same name.
        fs::remove_all(bundle / "songs");
        fs::create_directories(bundle / "songs");
        SongCompileOptions options;
        options.presetDirs.push_back(presetDir.string());

        std::vector<std::string> presets;
        // Only the top level of the preset directory is read, and only .toml files count. The stem
        // names the preset; sorting makes the output order the same on every build.
        for (const fs::directory_entry& entry : fs::directory_iterator(presetDir)) {
            if (entry.path().extension() == ".toml") presets.push_back(entry.path().stem().string());
        }
        std::sort(presets.begin(), presets.end());

        const std::string defaultText = songText("doziveda instrument", "");
        write(bundle / "songs" / "default.toml", defaultText);
        // The compile gets the file's path inside songs/ and the preset directory, so the
        // instruments the text names can be found. A compile error throws and stops the build
        // before any Turtle is written.
        const CompiledSong defaultSong = compileSongText(defaultText, (bundle / "songs" / "default.toml").string(), options);
        // The compiled image is written as raw bytes beside its text.
        write(bundle / "songs" / "default.bin", std::string(defaultSong.image.begin(), defaultSong.image.end()));

        std::ostringstream manifest;
        manifest << kPrefixes;
        manifest << "<" << kPluginUri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary << "> ;\n"
                 << "    rdfs:seeAlso <doziveda.ttl> .\n";
        std::ostringstream presetTurtle;
        presetTurtle << kPrefixes;
        for (const std::string& name : presets) {
            const std::string uri = std::string(kPluginUri) + "#preset-" + name;
            // Not NAME.toml: a song's own folder is searched for presets first.
            const fs::path songPath = bundle / "songs" / ("preset-" + name + ".toml");
            const std::string text = songText(name, name);
            write(songPath, text);
            const CompiledSong song = compileSongText(text, songPath.string(), options);
            // The manifest lists each preset and points hosts to presets.ttl for its state.
            manifest << "\n<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri << "> ;\n"
                     << "    rdfs:label \"" << name << "\" ;\n    rdfs:seeAlso <presets.ttl> .\n";
            // A preset's state holds the song path relative to the bundle and the compiled image
            // inline as base64. Restoring it therefore needs no compile.
            presetTurtle << "<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri << "> ;\n"
                         << "    rdfs:label \"" << name << "\" ;\n"
                         << "    state:state [\n        <" << kSongUri << "> <songs/preset-" << name << ".toml> ;\n"
                         << "        <" << kImageUri << "> \"" << base64(song.image) << "\"^^xsd:base64Binary\n"
                         << "    ] .\n\n";
        }
        // The three Turtle files are written only after every song has compiled. A failure leaves
        // songs/ filled but the descriptions unwritten.
        write(bundle / "manifest.ttl", manifest.str());
        write(bundle / "doziveda.ttl", pluginTurtle());
        write(bundle / "presets.ttl", presetTurtle.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bundle: %s\n", e.what());
        return 1;
    }
    return 0;
}
