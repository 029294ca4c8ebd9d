/*
 * Serves one keepsake's content folder over loopback HTTP and decides which URLs the web view may
 * open. start() binds the listener and hands its requests to _serve, which checks host, token and
 * method in that order, then turns to the viewer page or to a file opened beneath content_.
 * documentUrl and playerUrl build the addresses that _serve and permits take apart again, so
 * encoding and decoding must stay in step. Requests read the members on the I/O thread without a
 * lock, so close() stops the listener before it touches content_.
 */
#include "local_reader_server/local_reader_server.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/background.h"
#include "common/failures.h"
#include "files/file_io.h"
#include "files/media_types.h"
#include "files/new_id.h"
#include "files/safe_relative_path.h"
#include "local_reader_server/http_listener.h"
#include "local_reader_server/http_range.h"
#include "local_reader_server/mime_type.h"
#include "local_reader_server/reader_exchange.h"
#include "local_reader_server/request_path.h"
#include "local_reader_server/viewer_page.h"

namespace quorvane {
namespace {

// Reserved directly after the token: _serve compares it before it looks for files, so a content
// file of this name at the top of the folder is never served.
constexpr std::string_view viewerPath = "__reader_view__";

// form-action and base-uri are spelled out because default-src does not cover them.
constexpr std::string_view fileContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline' blob: data:; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src "
    "'self' data: blob:; connect-src 'self' data: blob:; frame-src 'self' data: blob:; "
    "object-src 'none'; form-action 'none'; base-uri 'none'";
constexpr std::string_view viewerContentSecurityPolicy =
    "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'";

using Uri = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Scheme in lower case, path, query and fragment as written; nothing for text that is no URL.
Uri parseUrl(std::string_view text) {
    // ENCODED keeps the escapes in the path, so that permits() decodes the token exactly once.
    return Uri(g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, nullptr), g_uri_unref);
}

bool hasScheme(const Uri& url, std::string_view scheme) {
    return url && g_uri_get_scheme(url.get()) == scheme;
}

// Needs a non-null `url`, since the host is read before hasScheme tests the pointer. Only the
// literal address matches: "localhost" is refused, as it is by the Host check in _serve.
bool isLoopbackHttp(const Uri& url) {
    const char* host = g_uri_get_host(url.get());
    return hasScheme(url, "http") && host != nullptr && std::string_view(host) == "127.0.0.1";
}

// An answer with no headers of its own, no file and a content length of 0.
ReaderAnswer status(unsigned code) {
    ReaderAnswer answer;
    answer.status = code;
    return answer;
}

// A regular file beneath the keepsake's content folder, open for reading.
struct ContentFile {
    FileDescriptor file;
    std::int64_t size = 0;
};

// The file at `relativePath` beneath the folder `content`, reached without a link; nothing
// when there is none or it cannot be opened. Non-blocking, so that a FIFO in the folder cannot
// hold the open; it is no file anyway.
std::optional<ContentFile> openContentFile(const FileDescriptor& content,
                                           const std::string& relativePath) {
    if (content.get() < 0) return std::nullopt;
    FileDescriptor file(openBeneath(content.get(), relativePath, O_RDONLY | O_NONBLOCK));
    struct stat info;
    // Type and size come from the open descriptor, not the path, so they describe the very file
    // that is sent even if the name is replaced meanwhile.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return ContentFile{std::move(file), info.st_size};
}

}  // namespace

// The folder is opened through package_, since the parameter has been moved from by then; this
// relies on package_ being declared before content_. O_PATH gives a handle that serves only as a
// starting point for opening files beneath it.
LocalReaderServer::LocalReaderServer(std::shared_ptr<const KeepsakePackage> package)
    : package_(std::move(package)),
      token_(newId()),
      content_(::open(package_->content().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

LocalReaderServer::~LocalReaderServer() { close(); }

void LocalReaderServer::start() {
    if (server_) throw std::logic_error("A reader server starts only once.");
    // Kept in a local first: when binding throws, server_ stays empty, so port() still throws and
    // close() has no listener to stop.
    auto server = std::make_shared<HttpListener>();
    // Stored before the first request can arrive, since answers read the port from it.
    server_ = server;
    // The handler holds a bare `this`. The destructor's close() waits for the I/O thread to end,
    // so no request can run on a destroyed object.
    server->run([this](const ReaderRequest& request) { return _serve(request); });
}

// server_ stays set afterwards, so URLs can still be built and a second start() still throws.
void LocalReaderServer::close() {
    if (server_) server_->close();
    // No request is answered once the listener has closed.
    if (content_.get() >= 0) content_.close();
}

void LocalReaderServer::closeAsync(std::function<void()> done) {
    // The task holds its own share of the listener rather than `this`, so the object may be
    // destroyed while it runs. content_ stays open until close() or the destructor.
    runOffLoop(
        [server = server_] {
            if (server) server->close();
        },
        std::move(done));
}

std::uint16_t LocalReaderServer::port() const {
    if (!server_) throw std::logic_error("The reader server has no address before it started.");
    return server_->port();
}

std::string LocalReaderServer::documentUrl(std::string_view relativePath) const {
    std::string url =
        "http://127.0.0.1:" + std::to_string(port()) + "/" + encodePathSegment(token_);
    // "photos/my cat.jpg" adds "/photos" and then "/my%20cat.jpg"; the slashes between pieces stay
    // unescaped.
    for (;;) {
        std::size_t slash = relativePath.find('/');
        url += "/" + encodePathSegment(relativePath.substr(0, slash));
        if (slash == std::string_view::npos) return url;
        relativePath.remove_prefix(slash + 1);
    }
}

// For a document that needs the viewer, "a b/c" ends the URL in "?file=a+b%2Fc", which
// requestQueryParameter turns back into the same text.
std::string LocalReaderServer::playerUrl(std::string_view document) const {
    if (mediaKindOf(document) == MediaKind::Page) return documentUrl(document);
    return documentUrl(viewerPath) + "?file=" + encodeFormValue(document);
}

bool LocalReaderServer::permits(std::string_view url) const {
    Uri parsed = parseUrl(url);
    // server_ is tested before port(), which throws without it. A URL that names no port reports
    // -1 and so never matches.
    if (!parsed || !isLoopbackHttp(parsed) || !server_ || g_uri_get_port(parsed.get()) != port()) {
        return false;
    }
    std::string_view path = g_uri_get_path(parsed.get());
    if (!path.starts_with('/') || path.size() == 1) return false;
    path.remove_prefix(1);
    try {
        // Only the first segment is judged here; whether the rest names a file is left to _serve.
        return percentDecode(path.substr(0, path.find('/'))) == token_;
    } catch (const FormatFailure&) {
        return false;
    }
}

bool LocalReaderServer::permitsNavigation(std::string_view url, bool isForMainFrame) const {
    if (permits(url)) return true;
    Uri parsed = parseUrl(url);
    if (hasScheme(parsed, "blob")) {
        // A blob URL names only its origin and an identifier, so the token cannot be checked.
        Uri origin = parseUrl(g_uri_get_path(parsed.get()));
        return origin && isLoopbackHttp(origin) && server_ &&
               g_uri_get_port(origin.get()) == port();
    }
    if (isForMainFrame) return false;
    return hasScheme(parsed, "data") || url == "about:blank";
}

ReaderAnswer LocalReaderServer::_serve(const ReaderRequest& request) const {
    try {
        // An absent Host compares unequal as well, so it also gets 403.
        if (request.host != "127.0.0.1:" + std::to_string(port())) return status(403);
        // Every segment is decoded here, so a bad escape anywhere in the path gives 400 before the
        // token is compared.
        std::vector<std::string> segments = requestPathSegments(request.target);
        if (segments.empty() || segments.front() != token_) return status(403);
        if (request.method != "GET" && request.method != "HEAD") return status(405);
        std::string joined;
        // "/TOKEN/a/b.html" becomes "a/b.html". The path is checked only after joining, so a slash
        // that arrived as "%2F" counts as a separator too.
        for (auto segment = segments.begin() + 1; segment != segments.end(); ++segment) {
            if (segment != segments.begin() + 1) joined += '/';
            joined += *segment;
        }
        std::string relativePath = safeRelativePath(joined);
        if (relativePath == viewerPath) return serveViewerPage(request);
        return serveFile(request, relativePath);
    } catch (const FormatFailure&) {
        // Also reached from a malformed "file" value in serveViewerPage. Other exceptions pass
        // through to the listener, which drops the connection.
        return status(400);
    }
}

ReaderAnswer LocalReaderServer::serveViewerPage(const ReaderRequest& request) const {
    std::optional<std::string> file = requestQueryParameter(request.target, "file");
    const std::vector<std::string>& documents = package_->documents();
    // The name must equal an entry of the package's document list exactly; other files in the
    // folder get no viewer.
    if (!file || std::find(documents.begin(), documents.end(), *file) == documents.end()) {
        return status(404);
    }
    std::optional<std::string> page = viewerPage(mimeType(*file), documentUrl(*file));
    if (!page) return status(415);
    // A document whose file is gone shows no empty viewer: it is missing, as a page would be.
    if (!openContentFile(content_, *file)) return status(404);
    ReaderAnswer answer;
    answer.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Security-Policy", std::string(viewerContentSecurityPolicy)},
        {"Cache-Control", "no-store"},
    };
    // Read before the move below, which leaves the string's size unspecified.
    answer.contentLength = page->size();
    answer.page = std::move(*page);
    return answer;
}

ReaderAnswer LocalReaderServer::serveFile(const ReaderRequest& request,
                                          const std::string& relativePath) const {
    if (relativePath.empty()) return status(404);
    std::optional<ContentFile> opened = openContentFile(content_, relativePath);
    if (!opened) return status(404);
    ReaderAnswer answer;
    // Header names are held as views, so they must be literals or otherwise outlive the answer.
    answer.headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy", std::string(fileContentSecurityPolicy)},
        {"content-type", mimeType(relativePath)},
        {"accept-ranges", "bytes"},
    };
    std::int64_t length = opened->size;
    // For 1000 bytes, "bytes=500-" gives 206 with 500 to 999: a content length of 500 and "bytes
    // 500-999/1000".
    ByteRange range = byteRange(request.range, length);
    answer.status = range.status;
    // Returns without the file, so the content length stays 0 and the header tells the client the
    // real size.
    if (range.status == 416) {
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
        return answer;
    }
    if (range.status == 206) {
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                         std::to_string(range.end) + "/" +
                                                         std::to_string(length));
    }
    answer.contentLength =
        length == 0 ? 0 : static_cast<std::uint64_t>(range.end - range.start + 1);
    answer.offset = range.start;
    // The descriptor moves into the answer because the body is sent after this method has
    // returned.
    answer.file = std::move(opened->file);
    return answer;
}

}  // namespace quorvane
