// `doziveda serve [--port N] [-q]`: serves the web player on 127.0.0.1 only, from
// the web folder beside the program (app/web_folder.h), until the program is
// stopped. Only the player's own files are served, by name, and the editor's
// CodeMirror files in codemirror/: a request for anything else, or for a path with
// any other folder in it, gets 404. --port 0 takes a
// free port; the address is printed on stdout either way.
#include <httplib.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/cli.h"
#include "app/web_folder.h"
#include "loading/song_source.h"

namespace doziveda {

namespace {

struct ServeOptions {
    int port = 8080;
    bool quiet = false;
};

constexpr const char* kHost = "127.0.0.1";

httplib::Server* runningServer = nullptr;

void stopServer(int) {
    // Server::stop() only flips flags and shuts the listening socket down, which
    // a signal handler may do.
    if (runningServer != nullptr) runningServer->stop();
}

// The file a request path names, relative to the folder: a player file ("NAME") or
// an editor file ("codemirror/NAME"); empty for anything else.
std::string servedFile(const std::string& folderPart, const std::string& name) {
    if (folderPart.empty()) {
        const std::string file = name.empty() ? "index.html" : name;
        for (std::string_view known : kWebPlayerFiles) {
            if (file == known) return file;
        }
    } else if (folderPart == kEditorFolder) {
        for (std::string_view known : kEditorFiles) {
            if (name == known) return folderPart + "/" + name;
        }
    }
    return {};
}

int runServe(const ServeOptions& options) {
    const std::filesystem::path folder = webPlayerFolder();
    httplib::Server server;
    // The library's default also sets SO_REUSEPORT, which would let a second server
    // share a port that is in use instead of failing.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // The player's and the editor's files by name only: no slash can match [^/]*,
    // and only the names listed are served, so no request reaches outside them.
    server.Get(R"(/(?:([^/]+)/)?([^/]*))", [&folder, &options](const httplib::Request& request,
                                                               httplib::Response& response) {
        const std::string name = servedFile(request.matches[1], request.matches[2]);
        if (name.empty()) {
            response.status = 404;
            response.set_content("not found\n", "text/plain; charset=utf-8");
            return;
        }
        std::ifstream file(folder / name, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file && !file.eof()) {
            response.status = 500;
            response.set_content("cannot read the file\n", "text/plain; charset=utf-8");
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(std::move(body), std::string(webMimeType(name)));
        if (!options.quiet) std::fprintf(stderr, "GET %s\n", request.path.c_str());
    });
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(kHost);
        if (port < 0) throw CommandError("cannot open a port on 127.0.0.1");
    } else if (!server.bind_to_port(kHost, port)) {
        throw CommandError("cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
    }
    std::printf("Serving the player at http://%s:%d/ (Ctrl+C stops)\n", kHost, port);
    std::fflush(stdout);
    runningServer = &server;
    std::signal(SIGINT, stopServer);
    std::signal(SIGTERM, stopServer);
    const bool ok = server.listen_after_bind();
    runningServer = nullptr;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!ok && server.is_running()) throw CommandError("the server stopped with an error");
    return 0;
}

}  // namespace

void addServeCommand(CLI::App& app, CommandAction& action) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve the web player on 127.0.0.1");
    serve->add_option("--port", options->port, "Port to listen on (0: any free port)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    serve->add_flag("-q,--quiet", options->quiet, "Do not log requests");
    serve->callback([&action, options] { action = [options] { return runServe(*options); }; });
}

}  // namespace doziveda
