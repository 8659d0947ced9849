// HtmlExport: a song as one self-contained HTML file that plays by double-click
// from the file system, with no server and no network. The file is the web
// player's page (app/web_folder.h) with everything it would fetch inlined:
//
//   #dz-wasm     the WebAssembly module, base64
//   #dz-song     the song image, base64 (data-title: the title)
//   #dz-worker   the render worker's source: module glue, engine_core.mjs and
//                render_worker.mjs joined into one classic script
//   #dz-worklet  the same for the audio worklet, for a file served over http(s)
//   and main.mjs as an inline module.
//
// An export that carries the editor (a song text given) adds:
//
//   #dz-text                 the song text, UTF-8 in base64 (data-name: the name
//                            the editor keeps it under)
//   #dz-toolchain            the toolchain's WebAssembly module, base64
//   #dz-compiler             the compile worker's source: the toolchain's module
//                            glue and compile_worker.mjs joined into one classic script
//   #dz-module-NAME          each module the editor needs, as it is served (the page
//                            makes them blob modules whose imports point at each other)
//   a <style> and a <script> with CodeMirror's stylesheets and scripts.
//
// Opened from the file system the page plays through the worker, scheduling
// buffers back to back (no worklet can load there).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doziveda {

// The song text an export with the editor opens in it, and the name the editor
// keeps it under in the browser's storage.
struct CarriedText {
    std::string name;
    std::string text;
};

// The page's modules an export with the editor carries, in this order.
inline constexpr std::array<std::string_view, 6> kCarriedModules = {
    "editor.mjs", "studio.mjs", "library.mjs", "share.mjs", "presets.mjs", "file_page.mjs"};

// Writes the file (through OutputFiles: a failure leaves no file) and returns its
// size in bytes. Throws CommandError for a song that does not load, a web player
// that is not built, or a file that cannot be written. With text, the page carries
// the editor and opens that text in it.
size_t writeHtmlExport(const std::vector<uint8_t>& image, const std::string& title,
                       const std::filesystem::path& output, const std::optional<CarriedText>& text = std::nullopt);

// The same from a given web folder, as text; for tests and for writeHtmlExport.
std::string buildHtmlExport(const std::vector<uint8_t>& image, const std::string& title,
                            const std::filesystem::path& webFolder,
                            const std::optional<CarriedText>& text = std::nullopt);

// Joins ES modules into one classic script: drops their import lines, the
// `export default NAME;` line, the `export` keyword before declarations, and
// import.meta.url (nothing is fetched relative to the script).
std::string joinModules(const std::vector<std::string>& sources);

}  // namespace doziveda
