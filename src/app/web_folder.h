// Where the web player's files are: the build puts the page and the WebAssembly
// module in a folder named web beside the
// program (build/web for build/doziveda). `doziveda serve` serves them and the
// HTML export inlines them.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace doziveda {

// Every file of the player; nothing else in the folder is served but the editor's.
inline constexpr std::array<std::string_view, 22> kWebPlayerFiles = {"index.html",
                                                                     "main.mjs",
                                                                     "engine_core.mjs",
                                                                     "worklet.mjs",
                                                                     "render_worker.mjs",
                                                                     "compile_worker.mjs",
                                                                     "editor.mjs",
                                                                     "studio.mjs",
                                                                     "library.mjs",
                                                                     "share.mjs",
                                                                     "keyboard.mjs",
                                                                     "version_worker.mjs",
                                                                     "controls.mjs",
                                                                     "presets.mjs",
                                                                     "downloads.mjs",
                                                                     "download_worker.mjs",
                                                                     "file_page.mjs",
                                                                     "page_export.mjs",
                                                                     "doziveda_engine.mjs",
                                                                     "doziveda_engine.wasm",
                                                                     "doziveda_toolchain.mjs",
                                                                     "doziveda_toolchain.wasm"};

// The song-text editor's CodeMirror files, in the folder kEditorFolder of the
// player's folder (copies of Debian's libjs-codemirror).
inline constexpr std::string_view kEditorFolder = "codemirror";
inline constexpr std::array<std::string_view, 5> kEditorFiles = {"codemirror.js", "codemirror.css", "toml.js",
                                                                 "lint.js", "lint.css"};

// The folder beside the running program (DOZIVEDA_WEB_DIR overrides it). Throws
// CommandError, saying what is missing, when the player has not been built there.
std::filesystem::path webPlayerFolder();

// The MIME type a player file is served with.
std::string_view webMimeType(std::string_view fileName);

}  // namespace doziveda
