/*
 * Speaks HTTP to a server over a blocking loopback socket, byte by byte where a test needs it.
 * Requests go out unchanged through send, and receive feeds what arrives to a Beast parser. Bytes
 * read beyond one answer stay in pending_, which receiveSome hands out before it touches the
 * socket, so pipelined answers come out in order. The two counting functions read /proc/self/fd
 * and therefore need Linux.
 */
#include "local_reader_server/http_test_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace quorvane::test {
namespace {

namespace http = boost::beast::http;

// Bounds a single poll, not a whole answer: each wait for more bytes gets a fresh 30 seconds.
constexpr int waitMilliseconds = 30'000;

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because strncasecmp alone would accept a name that merely
        // begins with the other.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpTestClient::HttpTestClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed: " + std::to_string(errno));
    }
}

HttpTestClient::~HttpTestClient() { ::close(fd_); }

void HttpTestClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test process. The call may take only part of the bytes, hence the loop.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // The server may drop a connection before it has read everything.
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void HttpTestClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

bool HttpTestClient::waitReadable() {
    pollfd poll{fd_, POLLIN, 0};
    int ready = ::poll(&poll, 1, waitMilliseconds);
    if (ready <= 0) ADD_FAILURE() << "the server neither answered nor closed the connection";
    return ready > 0;
}

// Leftovers come first, cut to the limit, without waiting. An empty result stands for the end of
// the stream, a receive error or a wait that ran out, and the last has already failed the test.
std::string HttpTestClient::receiveSome(std::size_t limit) {
    if (!pending_.empty()) {
        std::string some = pending_.substr(0, limit);
        pending_.erase(0, some.size());
        return some;
    }
    if (!waitReadable()) return {};
    std::string some(limit, '\0');
    ssize_t got = ::recv(fd_, some.data(), limit, 0);
    some.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return some;
}

std::optional<HttpReply> HttpTestClient::receive(bool toHead) {
    http::response_parser<http::string_body> parser;
    // Eager parsing lets one put go on from the header into the body.
    parser.eager(true);
    // Must be set before any header is parsed. Otherwise the parser would wait for the body that
    // Content-Length announces in an answer to HEAD.
    parser.skip(toHead);
    // Lifts Beast's default body limit so that large files can be received.
    parser.body_limit(boost::none);
    for (;;) {
        boost::beast::error_code error;
        while (!pending_.empty() && !parser.is_done()) {
            std::size_t used = parser.put(boost::asio::buffer(pending_), error);
            pending_.erase(0, used);
            // Not a failure: the bytes so far end inside an element. They stay in pending_ and are
            // parsed again once more have arrived.
            if (error == http::error::need_more) break;
            if (error) {
                ADD_FAILURE() << "malformed answer: " << error.message();
                return std::nullopt;
            }
            if (used == 0) break;
        }
        if (parser.is_done()) break;
        std::string more = receiveSome(64 * 1024);
        // The stream ended before the parser was done. An answer whose body is ended only by
        // closing the connection also lands here, since the parser is not told of the end.
        if (more.empty()) return std::nullopt;
        pending_ += more;
    }
    const auto& message = parser.get();
    HttpReply reply{message.result_int(), {}, message.body()};
    for (const auto& field : message) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return reply;
}

std::size_t HttpTestClient::drainUntilClosed() {
    std::size_t total = pending_.size();
    pending_.clear();
    // The count keeps a server that sends without end from holding the test forever.
    for (int reads = 0; reads < 1'000'000; ++reads) {
        std::string some = receiveSome(1 << 20);
        if (some.empty()) return total;
        total += some.size();
    }
    ADD_FAILURE() << "the connection never closed";
    return total;
}

bool HttpTestClient::closedByServer() {
    pollfd poll{fd_, POLLIN, 0};
    if (::poll(&poll, 1, 0) <= 0) return false;
    char byte;
    // MSG_PEEK leaves the byte in the socket for a later receive. Unread data therefore counts as
    // still open, even if the server has closed behind it.
    return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

bool HttpTestClient::closedWithin(std::chrono::milliseconds limit) {
    pending_.clear();
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up so that a remaining fraction of a millisecond still polls for 1 instead of
        // counting as 0. The time left is worked out anew each round, so arriving data cannot
        // extend the limit.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd poll{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poll, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char some[4096];
        if (::recv(fd_, some, sizeof some, 0) <= 0) return true;
    }
}

// The empty line that ends the header is already included, so a caller appends a body directly and
// gives its Content-Length among the headers.
std::string httpRequest(std::string_view method, std::string_view target, std::string_view host,
                        const std::vector<std::string>& headers) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    request += "Host: " + std::string(host) + "\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    return request + "\r\n";
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    // The listing holds a descriptor of its own while it runs, which is counted too; two counts
    // compare well because both include it.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::size_t openSocketCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        // The error_code overload yields an empty path instead of throwing when an entry cannot be
        // read. Linux shows a socket as a link such as "socket:[123]".
        std::string link = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (link.starts_with("socket:")) ++count;
    }
    return count;
}

}  // namespace quorvane::test
