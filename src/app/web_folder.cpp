/*
 * Locates the web player's folder and names the content type each of its files is served with.
 * webPlayerFolder takes a non-empty DOZIVEDA_WEB_DIR, or else the folder named web beside the
 * running executable, and checks that every player and editor file is there before returning it.
 */
#include "app/web_folder.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "loading/command_error.h"

namespace doziveda {

std::filesystem::path webPlayerFolder() {
    std::filesystem::path folder;
    // An empty DOZIVEDA_WEB_DIR counts as unset.
    if (const char* overridden = std::getenv("DOZIVEDA_WEB_DIR"); overridden != nullptr && *overridden != '\0') {
        folder = overridden;
    } else {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) throw CommandError("cannot tell where the program is, to find its web folder");
        folder = program.parent_path() / "web";
    }
    const auto need = [](const std::filesystem::path& file) {
        std::error_code error;
        // The error code is swallowed, so an unreadable file is reported as missing, and the first
        // missing file ends the check.
        if (!std::filesystem::is_regular_file(file, error)) {
            throw CommandError("the web player is not built: '" + file.string() +
                               "' is missing (the build makes it when Emscripten is installed)");
        }
    };
    for (std::string_view name : kWebPlayerFiles) need(folder / name);
    for (std::string_view name : kEditorFiles) need(folder / kEditorFolder / name);
    return folder;
}

std::string_view webMimeType(std::string_view fileName) {
    // Only the name's ending is matched, so "main.mjs" is served as JavaScript and an unknown
    // ending falls back to application/octet-stream.
    const auto endsWith = [fileName](std::string_view suffix) {
        return fileName.size() >= suffix.size() && fileName.substr(fileName.size() - suffix.size()) == suffix;
    };
    if (endsWith(".html")) return "text/html; charset=utf-8";
    // Stylesheets too: with nosniff a browser takes no other type for one.
    if (endsWith(".css")) return "text/css; charset=utf-8";
    // Module scripts and worklets are refused unless served as JavaScript.
    if (endsWith(".mjs") || endsWith(".js")) return "text/javascript; charset=utf-8";
    // WebAssembly.instantiateStreaming and compileStreaming insist on this type.
    if (endsWith(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

}  // namespace doziveda
