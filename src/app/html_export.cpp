/*
 * Builds the self-contained player page as one string and writes it. buildHtmlExport first loads
 * the song in a throwaway player, then reads the web folder's files and joins module sources into
 * classic scripts. It base64-encodes the binary parts and escapes any text that could end its
 * enclosing element. It splices the result into index.html at three fixed pieces of text, and a
 * missing piece is an error. writeHtmlExport supplies the built web folder and writes through
 * OutputFiles.
 */
#include "app/html_export.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "app/output_files.h"
#include "app/web_folder.h"
#include "codec/sndfile_codec.h"
#include "loading/command_error.h"
#include "song/player.h"
#include "song/song_error.h"

namespace doziveda {

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the bytes as they are, with no newline translation, since WebAssembly modules are read
    // through this too.
    if (!file) throw CommandError("cannot read '" + path.string() + "'");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string base64(const uint8_t* bytes, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of up to three bytes becomes four characters: 5 bytes take two groups, so (5 + 2)
    // / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < size ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < size ? bytes[i + 2] : 0;
        const uint32_t group = (a << 16) | (b << 8) | c;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A short last group pads with '='. With one byte left, only the first two characters
        // carry data and two '=' follow; with two bytes left, one '=' follows.
        out += i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    return base64(bytes.data(), bytes.size());
}

// Used for the title and the editor text's name, which land in attribute values and the title
// element, so both quote characters are escaped.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Text inside a <script> or <style> element ends at the first "</script" or
// "</style" (in any case). In JavaScript and CSS such text can only occur in a
// string, a regular expression or a comment, where "<\/" means the same as "</".
std::string elementSafe(std::string text, std::string_view element) {
    size_t at = 0;
    // Only the "</" is changed, so "</Script>" becomes "<\/Script>", while other "</" such as
    // "</div" stay. Stepping past the three inserted characters keeps the loop from finding the
    // same spot again.
    while ((at = text.find("</", at)) != std::string::npos) {
        // Near the end of the text, substr returns what is left, which is shorter than the element
        // name and so cannot match.
        std::string next = text.substr(at + 2, element.size());
        for (char& c : next) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (next == element) {
            text.replace(at, 2, "<\\/");
            at += 3;
        } else {
            at += 2;
        }
    }
    return text;
}

std::string scriptSafe(std::string text) {
    return elementSafe(std::move(text), "script");
}

void replaceOnce(std::string& text, std::string_view what, const std::string& with) {
    // Only the first occurrence is replaced, and a page without the marker makes the export throw.
    const size_t at = text.find(what);
    if (at == std::string::npos) {
        throw CommandError("the web player's index.html has no '" + std::string(what) + "'");
    }
    text.replace(at, what.size(), with);
}

// Refuses a song the engine cannot load, rather than writing a page that says so.
void checkSongLoads(const std::vector<uint8_t>& image) {
    SndfileCodec codec;
    auto player = std::make_unique<Player>();
    try {
        // The General MIDI collection plays no part in whether it loads.
        player->load(image.data(), image.size(), {&codec, nullptr});
    } catch (const SongError& e) {
        throw CommandError(std::string("the song does not load: ") + e.what());
    }
}

}  // namespace

// Works line by line. A line is dropped or stripped only when the keyword starts the line, so an
// indented or mid-line import or export stays as written. Every line, including the last, gets a
// newline, so sources joined back to back never run together.
std::string joinModules(const std::vector<std::string>& sources) {
    std::string out;
    for (const std::string& source : sources) {
        std::istringstream lines(source);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("import ", 0) == 0) continue;
            if (line.rfind("export default ", 0) == 0) continue;
            if (line.rfind("export ", 0) == 0) line.erase(0, 7);
            // The replacement contains no "import.meta.url" and the search resumes at the same
            // spot, so the loop ends once none are left.
            for (size_t at = 0; (at = line.find("import.meta.url", at)) != std::string::npos;) {
                line.replace(at, 15, "''");
            }
            out += line;
            out += '\n';
        }
    }
    return out;
}

namespace {

// What the editor needs, inlined (see html_export.h): placed before main.mjs, which
// looks for it.
std::string editorElements(const CarriedText& text, const std::filesystem::path& webFolder) {
    const std::filesystem::path codeMirror = webFolder / kEditorFolder;
    const std::string toolchain = readText(webFolder / "doziveda_toolchain.wasm");
    const std::string compiler =
        joinModules({readText(webFolder / "doziveda_toolchain.mjs"), readText(webFolder / "compile_worker.mjs")});
    std::string out;
    // The text and the toolchain go in as base64, so their bytes need no escaping; the readable
    // sources go through scriptSafe instead.
    out += "<script type=\"text/plain\" id=\"dz-text\" data-name=\"" + escapeHtml(text.name) + "\">" +
           base64(reinterpret_cast<const uint8_t*>(text.text.data()), text.text.size()) + "</script>\n";
    out += "<script type=\"text/plain\" id=\"dz-toolchain\">" +
           base64(reinterpret_cast<const uint8_t*>(toolchain.data()), toolchain.size()) + "</script>\n";
    out += "<script type=\"text/plain\" id=\"dz-compiler\">\n" + scriptSafe(compiler) + "</script>\n";
    for (std::string_view name : kCarriedModules) {
        out += "<script type=\"text/plain\" id=\"dz-module-" + std::string(name) + "\">\n" +
               scriptSafe(readText(webFolder / name)) + "</script>\n";
    }
    out += "<style>\n" +
           elementSafe(readText(codeMirror / "codemirror.css") + readText(codeMirror / "lint.css"), "style") +
           "</style>\n";
    // In order: the mode and the add-on need CodeMirror.
    out += "<script>\n" +
           scriptSafe(readText(codeMirror / "codemirror.js") + "\n" + readText(codeMirror / "toml.js") + "\n" +
                      readText(codeMirror / "lint.js")) +
           "\n</script>\n";
    return out;
}

}  // namespace

std::string buildHtmlExport(const std::vector<uint8_t>& image, const std::string& title,
                            const std::filesystem::path& webFolder, const std::optional<CarriedText>& text) {
    // This check runs before any web folder file is read, so a song that does not load fails with
    // that message even when the player is not built.
    checkSongLoads(image);
    std::string page = readText(webFolder / "index.html");
    const std::string glue = readText(webFolder / "doziveda_engine.mjs");
    const std::string core = readText(webFolder / "engine_core.mjs");
    const std::string wasm = readText(webFolder / "doziveda_engine.wasm");
    // The worker and the worklet each get their own copy of the glue and the engine core, because
    // each runs as a separate classic script.
    const std::string worker = joinModules({glue, core, readText(webFolder / "render_worker.mjs")});
    const std::string worklet = joinModules({glue, core, readText(webFolder / "worklet.mjs")});

    const std::string name = escapeHtml(title);
    std::string inlined;
    inlined += "<script type=\"text/plain\" id=\"dz-wasm\">" +
               base64(reinterpret_cast<const uint8_t*>(wasm.data()), wasm.size()) + "</script>\n";
    inlined +=
        "<script type=\"text/plain\" id=\"dz-song\" data-title=\"" + name + "\">" + base64(image) + "</script>\n";
    inlined += "<script type=\"text/plain\" id=\"dz-worker\">\n" + scriptSafe(worker) + "</script>\n";
    inlined += "<script type=\"text/plain\" id=\"dz-worklet\">\n" + scriptSafe(worklet) + "</script>\n";
    if (text) inlined += editorElements(*text, webFolder);
    inlined += "<script type=\"module\">\n" + scriptSafe(readText(webFolder / "main.mjs")) + "</script>";
    // The inlined elements take the place of main.mjs's script tag, so they sit where main.mjs was
    // loaded before.
    replaceOnce(page, "<script type=\"module\" src=\"main.mjs\"></script>", inlined);
    replaceOnce(page, "<title>Doziveda</title>", "<title>" + name + "</title>");
    // The page carries the engine but not the song toolchain, so it plays song
    // images only: its hint offers nothing else.
    replaceOnce(page, "Drop a song image, song text or MIDI file here", "Drop a song image here");
    return page;
}

size_t writeHtmlExport(const std::vector<uint8_t>& image, const std::string& title,
                       const std::filesystem::path& output, const std::optional<CarriedText>& text) {
    const std::string page = buildHtmlExport(image, title, webPlayerFolder(), text);
    OutputFiles files;
    files.add(output.string(), page);
    files.commit();
    return page.size();
}

}  // namespace doziveda
