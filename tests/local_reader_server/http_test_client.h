#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::test {

// One answer as it arrived: header lines in their order, as sent.
struct HttpReply {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// A plain TCP connection to 127.0.0.1 that sends raw bytes and reads HTTP answers. Every
// wait gives up after a generous bound and fails the test, so a fault cannot hang it.
class HttpTestClient {
public:
    explicit HttpTestClient(std::uint16_t port);
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    void send(std::string_view bytes);
    // Half-closes the connection: the server reads the end of the stream.
    void finishSending();
    // The next answer; nothing when the server closed the connection before a whole one came.
    // An answer to HEAD has no body whatever its Content-Length says.
    std::optional<HttpReply> receive(bool toHead = false);
    // Reads at most `limit` bytes of whatever comes next; empty at end of stream.
    std::string receiveSome(std::size_t limit);
    // Reads until the server closes the connection; returns the number of bytes that came.
    std::size_t drainUntilClosed();
    // Whether the server has closed the connection, without waiting.
    bool closedByServer();
    // Whether the server closes the connection within `limit`; what comes before is dropped.
    bool closedWithin(std::chrono::milliseconds limit);

private:
    // Waits until the socket can be read; fails the test after the bound.
    bool waitReadable();

    int fd_ = -1;
    std::string pending_;
};

// "METHOD TARGET HTTP/1.1" with the given Host and extra header lines ("Name: value").
std::string httpRequest(std::string_view method, std::string_view target, std::string_view host,
                        const std::vector<std::string>& headers = {});

// The number of file descriptors this process holds.
std::size_t openDescriptorCount();
// The number of those that are sockets.
std::size_t openSocketCount();

}  // namespace quorvane::test
