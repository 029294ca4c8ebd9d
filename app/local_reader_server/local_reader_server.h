#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_io.h"
#include "keepsake/keepsake_package.h"

namespace quorvane {

class HttpListener;
struct ReaderAnswer;
struct ReaderRequest;

// The loopback HTTP server of one opened document: it serves exactly one keepsake, under
// http://127.0.0.1:<port>/<token>/<path>, to the embedded web view. One object per opening;
// it is started at most once and never restarted.
//
// Members are called one at a time, as a rule from the UI loop (start may run on a worker
// while nothing else touches the object). Requests are answered on the server's own I/O
// thread and share only the read-only package, token, content folder and port.
class LocalReaderServer {
public:
    // Draws a fresh token; touches no socket.
    explicit LocalReaderServer(std::shared_ptr<const KeepsakePackage> package);
    // Closes as close() does; safe at any time.
    ~LocalReaderServer();
    LocalReaderServer(const LocalReaderServer&) = delete;
    LocalReaderServer& operator=(const LocalReaderServer&) = delete;

    const KeepsakePackage& package() const { return *package_; }
    const std::string& token() const { return token_; }

    // Listens on 127.0.0.1 with a port the system picks and starts answering requests.
    // Returns once the socket listens (a brief block: bind, listen, start a thread). A
    // failure to bind is a PlatformFailure; the server then stays unbound.
    void start();

    // Forced close: the listening socket and every connection close at once, also in the
    // middle of an answer; returns when that is done. Does nothing on a server that never
    // started or whose start failed.
    void close();
    // The same off the calling thread; `done` runs on the calling thread's main context
    // once everything is closed, also when there was nothing to close. `done` may outlive
    // this object: check that its screen is still shown before it changes anything.
    void closeAsync(std::function<void()> done);

    // The URL of a file inside the keepsake: `relativePath` split at "/", each piece
    // percent-encoded. Only after start() has succeeded; throws std::logic_error before.
    std::string documentUrl(std::string_view relativePath) const;
    // The URL the web view opens first: the document itself for HTML, else the viewer page
    // that shows the picture, video or sound. Only after start() has succeeded.
    std::string playerUrl(std::string_view document) const;

    // Whether `url` addresses this server and this keepsake.
    bool permits(std::string_view url) const;
    // Whether the web view may navigate to `url`, for the page itself or for a frame in it.
    bool permitsNavigation(std::string_view url, bool isForMainFrame) const;

private:
    std::uint16_t port() const;
    // Answers one request, on the I/O thread.
    ReaderAnswer _serve(const ReaderRequest& request) const;
    ReaderAnswer serveViewerPage(const ReaderRequest& request) const;
    ReaderAnswer serveFile(const ReaderRequest& request, const std::string& relativePath) const;

    std::shared_ptr<const KeepsakePackage> package_;
    std::string token_;
    // The package's content folder, opened once: every file is opened beneath it. A folder
    // that could not be opened (gone before the opening) answers every file with 404.
    FileDescriptor content_;
    // The bound server: absent until start() succeeds, kept after close().
    std::shared_ptr<HttpListener> server_;
};

}  // namespace quorvane
