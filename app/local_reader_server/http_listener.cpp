#include "local_reader_server/http_listener.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>

#include "common/failures.h"
#include "files/file_io.h"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

// Room for the longest path a keepsake can hold, every byte percent-encoded.
constexpr std::uint32_t headerLimit = 32 * 1024;
// Nothing the server answers takes a body; a small one is read and ignored.
constexpr std::uint64_t bodyLimit = 64 * 1024;
// The most read from a connection at once, as the HTTP reader reads.
constexpr std::size_t readPiece = 64 * 1024;
// A file body goes out in pieces of this size, and after each piece the other connections
// get their turn.
constexpr std::size_t filePiece = 1 << 20;

std::optional<std::string> joinedField(const http::fields& fields, http::field name) {
    std::optional<std::string> joined;
    auto [line, end] = fields.equal_range(name);
    for (; line != end; ++line) {
        if (joined) {
            joined->append(", ");
        } else {
            joined.emplace();
        }
        joined->append(line->value());
    }
    return joined;
}

// The status line and header lines of an answer. Content-Length is always sent, so that
// the connection can be kept alive after every answer, with or without a body.
std::string head(const ReaderAnswer& answer, bool keepAlive, unsigned version) {
    std::string text;
    text.reserve(1024);
    text += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    text += std::to_string(answer.status);
    text += ' ';
    text += http::obsolete_reason(static_cast<http::status>(answer.status));
    text += "\r\n";
    for (const auto& [name, value] : answer.headers) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    text += "Content-Length: ";
    text += std::to_string(answer.contentLength);
    text += "\r\n";
    if (version >= 11 && !keepAlive) text += "Connection: close\r\n";
    if (version < 11 && keepAlive) text += "Connection: keep-alive\r\n";
    text += "\r\n";
    return text;
}

// Sends at once what the socket takes and waits only when it is full; the socket is
// non-blocking. With `more`, the data waits in the socket for what is sent next, so that
// both leave in the same segments.
asio::awaitable<void> sendAll(tcp::socket& socket, std::string_view data, bool more) {
    while (!data.empty()) {
        boost::system::error_code error;
        std::size_t sent = socket.send(asio::buffer(data), more ? MSG_MORE : 0, error);
        if (error == asio::error::would_block) {
            co_await socket.async_wait(tcp::socket::wait_write, use_awaitable);
        } else if (error) {
            throw boost::system::system_error(error);
        } else {
            data.remove_prefix(sent);
        }
    }
}

// Streams a file range with sendfile, so that no byte of it passes through our memory.
asio::awaitable<void> sendFile(tcp::socket& socket, int file, off_t offset,
                               std::uint64_t remaining) {
    std::uint64_t sinceTurn = 0;
    while (remaining > 0) {
        ssize_t sent = ::sendfile(socket.native_handle(), file, &offset,
                                  std::min<std::uint64_t>(remaining, filePiece));
        if (sent > 0) {
            remaining -= static_cast<std::uint64_t>(sent);
            sinceTurn += static_cast<std::uint64_t>(sent);
            if (sinceTurn >= filePiece && remaining > 0) {
                sinceTurn = 0;
                co_await asio::post(socket.get_executor(), use_awaitable);
            }
        } else if (sent == 0) {
            // The file got shorter than its length said: the answer cannot be completed.
            throw boost::system::system_error(asio::error::eof);
        } else if (errno == EAGAIN) {
            co_await socket.async_wait(tcp::socket::wait_write, use_awaitable);
        } else if (errno != EINTR) {
            throw boost::system::system_error(errno, boost::system::system_category());
        }
    }
}

// Parses what `buffer` holds into `parser`, as the HTTP reader does; a malformed request throws.
void parseBuffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer) {
    while (buffer.size() > 0 && !parser.is_done()) {
        beast::error_code error;
        std::size_t used = parser.put(buffer.data(), error);
        buffer.consume(used);
        if (error == http::error::need_more || used == 0) return;
        if (error) throw boost::system::system_error(error);
    }
}

// Answers one request; returns whether the connection is kept alive. The answer, and the file
// it sends, last no longer than this. `deadline` is lifted once the handler has accepted the
// request: a refused one does not protect its connection, so that a client that sends refused
// requests without reading the answers cannot hold its place, and its answer is due by the
// request's deadline.
asio::awaitable<bool> answerRequest(tcp::socket& socket,
                                    const http::request<http::string_body>& message,
                                    const HttpListener::Handler& handler,
                                    std::chrono::steady_clock::time_point& deadline) {
    ReaderRequest request{message.method_string(), message.target(),
                          joinedField(message, http::field::host),
                          joinedField(message, http::field::range)};
    ReaderAnswer answer = handler(request);
    if (answer.status < 400) deadline = std::chrono::steady_clock::time_point::max();
    bool keepAlive = message.keep_alive();
    bool withBody = request.method == "GET";
    std::string text = head(answer, keepAlive, message.version());
    bool fileBody = withBody && answer.file.get() >= 0 && answer.contentLength > 0;
    if (withBody && !fileBody) text += answer.page;
    // A file's head waits for the first bytes of the body and leaves with them: one segment
    // fewer for every answer, and the client wakes once. The last piece that sendfile sends
    // pushes everything out.
    co_await sendAll(socket, text, fileBody);
    if (fileBody) {
        co_await sendFile(socket, answer.file.get(), answer.offset, answer.contentLength);
    }
    co_return keepAlive;
}

}  // namespace

HttpListener::HttpListener() : HttpListener(Options{}) {}

HttpListener::HttpListener(Options options) try : options_(options) {
    tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    tcp::acceptor& acceptor = loop_->acceptor;
    // Close-on-exec from the start: the web view's helper processes are started while the
    // server runs, and a listening socket they inherited would outlive the forced close.
    int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (listening < 0) {
        throw boost::system::system_error(errno, boost::system::system_category());
    }
    acceptor.assign(loopback.protocol(), listening);
    acceptor.bind(loopback);
    acceptor.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor.local_endpoint().port();
} catch (const boost::system::system_error& error) {
    throw PlatformFailure("Cannot listen on 127.0.0.1: " + error.code().message());
}

HttpListener::~HttpListener() { close(); }

void HttpListener::run(Handler handler) {
    handler_ = std::move(handler);
    loop_->deadlines.expires_at(Clock::time_point::max());
    asio::co_spawn(loop_->context, accept(), asio::detached);
    asio::co_spawn(loop_->context, closeOverdue(), asio::detached);
    thread_ = std::thread([this] {
        // sendfile raises SIGPIPE on a connection the browser has closed; the error is enough.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        loop_->context.run();
    });
}

void HttpListener::close() {
    std::lock_guard lock(lifecycle_);
    if (thread_.joinable()) {
        asio::post(loop_->context, [this] { closeAll(); });
        thread_.join();
    }
    // Every connection's task has ended by now; the sockets go before their event loop.
    connections_.clear();
    loop_.reset();
}

void HttpListener::closeAll() {
    closing_ = true;
    boost::system::error_code ignored;
    loop_->acceptor.close(ignored);
    loop_->retry.cancel();
    loop_->deadlines.cancel();
    for (Connection& connection : connections_) closeConnection(connection);
}

void HttpListener::closeConnection(Connection& connection) {
    if (!connection.socket.is_open()) return;
    boost::system::error_code ignored;
    connection.socket.close(ignored);
    --openConnections_;
}

void HttpListener::waitFor(Connection& connection, Clock::duration timeout) {
    connection.deadline = Clock::now() + timeout;
    // closeOverdue() looks again no later than any new deadline while there are
    // connections; this wakes it when there were none.
    if (connection.deadline < loop_->deadlines.expiry()) {
        loop_->deadlines.expires_at(connection.deadline);
    }
}

bool HttpListener::evictOldestWaiting() {
    for (Connection& connection : connections_) {
        if (connection.socket.is_open() && connection.waiting()) {
            closeConnection(connection);
            return true;
        }
    }
    return false;
}

asio::awaitable<void> HttpListener::closeOverdue() {
    while (!closing_) {
        // Also wakes, cancelled, when a connection's deadline comes before the one waited for.
        co_await loop_->deadlines.async_wait(asio::as_tuple(use_awaitable));
        if (closing_) break;
        Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        // Any deadline set from now on comes no sooner than this, so that waitFor() need not
        // wake this loop early as long as there are connections.
        if (openConnections_ > 0) {
            next = now + std::min(options_.requestTimeout, options_.idleTimeout);
        }
        for (Connection& connection : connections_) {
            if (!connection.socket.is_open()) continue;
            if (connection.deadline <= now) {
                closeConnection(connection);
            } else {
                next = std::min(next, connection.deadline);
            }
        }
        loop_->deadlines.expires_at(next);
    }
}

asio::awaitable<void> HttpListener::accept() {
    while (!closing_) {
        auto [error] = co_await loop_->acceptor.async_wait(tcp::acceptor::wait_read,
                                                           asio::as_tuple(use_awaitable));
        if (closing_) break;
        // accept4, so that the connection is close-on-exec from the start as well.
        FileDescriptor accepted(error ? -1
                                      : ::accept4(loop_->acceptor.native_handle(), nullptr, nullptr,
                                                  SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (accepted.get() < 0 && !error &&
            (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)) {
            continue;
        }
        if (accepted.get() < 0) {
            // Out of descriptors, most likely: try again a little later, not in a tight loop.
            // The connection waits in the backlog meanwhile.
            loop_->retry.expires_after(std::chrono::milliseconds(50));
            co_await loop_->retry.async_wait(asio::as_tuple(use_awaitable));
            continue;
        }
        // Connections the web view did not make must not shut it out: the oldest one still
        // waiting for its request makes room, never one in the middle of an answer.
        if (openConnections_ >= options_.maxConnections && !evictOldestWaiting()) continue;
        ConnectionPlace place = connections_.emplace(connections_.end(), loop_->context);
        boost::system::error_code assigned;
        place->socket.assign(tcp::v4(), accepted.get(), assigned);
        if (assigned) {
            connections_.erase(place);
            continue;
        }
        accepted.release();  // the socket's now
        ++openConnections_;
        waitFor(*place, options_.requestTimeout);
        asio::co_spawn(loop_->context, connection(place), asio::detached);
    }
}

asio::awaitable<void> HttpListener::connection(ConnectionPlace place) {
    Connection& connection = *place;
    tcp::socket& socket = connection.socket;
    try {
        socket.set_option(tcp::no_delay(true));
        // Non-blocking as asio sees it too: its send() would otherwise wait for a full
        // socket to drain, holding up every connection.
        socket.non_blocking(true);
        beast::flat_buffer buffer;
        for (bool first = true;; first = false) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(headerLimit);
            parser.body_limit(bodyLimit);
            if (!first) {
                // Idle until the next request starts; from its first bytes on it has the
                // request's time. They are read here, not waited for: a wait before the read
                // would cost every request one more turn of the loop.
                if (buffer.size() == 0) {
                    waitFor(connection, options_.idleTimeout);
                    std::size_t got = co_await socket.async_read_some(
                        buffer.prepare(beast::read_size(buffer, readPiece)), use_awaitable);
                    buffer.commit(got);
                    parseBuffered(parser, buffer);
                }
                waitFor(connection, options_.requestTimeout);
            }
            if (!parser.is_done()) {
                co_await http::async_read(socket, buffer, parser, use_awaitable);
            }
            if (!co_await answerRequest(socket, parser.get(), handler_, connection.deadline)) {
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                break;
            }
        }
    } catch (...) {
        // A failure of the HTTP layer or of the connection, its time running out, its making
        // room for another one, or the server closing: the connection goes without an answer.
    }
    closeConnection(connection);
    connections_.erase(place);
}

}  // namespace quorvane
