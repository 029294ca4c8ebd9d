#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "local_reader_server/reader_exchange.h"

namespace quorvane {

// The bound HTTP/1.1 server of one LocalReaderServer: a socket listening on 127.0.0.1 with a
// port the system picked, and an I/O thread of its own on which every connection is an
// asynchronous task. Requests of different connections interleave; one connection answers
// its requests in order, keeping the connection alive between them.
class HttpListener {
public:
    using Handler = std::function<ReaderAnswer(const ReaderRequest&)>;

    // Binds and listens; a failure is a PlatformFailure with the socket's reason.
    HttpListener();
    // Closes as close() does.
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    std::uint16_t port() const { return port_; }

    // Starts the I/O thread, which hands every request to `handler` on that thread. A handler
    // that throws drops its connection without an answer.
    void run(Handler handler);

    // Forced close: the listening socket and every connection close at once, also in the
    // middle of an answer. Returns when the I/O thread has ended and every socket and file
    // it held is closed. Safe from any thread but the I/O thread, and more than once.
    void close();

private:
    // What a closed listener gives back to the system: its event loop and the sockets on it.
    struct Loop {
        boost::asio::io_context context{1};
        boost::asio::ip::tcp::acceptor acceptor{context};
        boost::asio::steady_timer retry{context};
    };

    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> connection(boost::asio::ip::tcp::socket socket);
    void closeAll();

    std::unique_ptr<Loop> loop_ = std::make_unique<Loop>();
    std::uint16_t port_ = 0;
    Handler handler_;
    std::thread thread_;
    std::mutex lifecycle_;
    // Touched only on the I/O thread.
    std::unordered_set<boost::asio::ip::tcp::socket*> connections_;
    bool closing_ = false;
};

}  // namespace quorvane
