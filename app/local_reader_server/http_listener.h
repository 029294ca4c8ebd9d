#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "local_reader_server/reader_exchange.h"

namespace quorvane {

// The bound HTTP/1.1 server of one LocalReaderServer: a socket listening on 127.0.0.1 with a
// port the system picked, and an I/O thread of its own on which every connection is an
// asynchronous task. Requests of different connections interleave; one connection answers
// its requests in order, keeping the connection alive between them.
//
// Any local user can connect to the port, so connections that never send a request must not
// use up the server: it holds a bounded number of connections and gives each a limited time to
// deliver its request.
class HttpListener {
public:
    using Handler = std::function<ReaderAnswer(const ReaderRequest&)>;

    struct Options {
        // Enough for the web view's parallel loads and video ranges. A connection that comes
        // when all are taken replaces the oldest one still waiting for its request; when every
        // one is answering, the newcomer is closed. An answer that refuses its request does not
        // count as answering.
        std::size_t maxConnections = 64;
        // A request that has not wholly arrived this long after its first byte (on a new
        // connection: after the connection came) closes its connection.
        std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(10);
        // A kept-alive connection with no new request for this long is closed.
        std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
    };

    // Binds and listens; a failure is a PlatformFailure with the socket's reason.
    HttpListener();
    explicit HttpListener(Options options);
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
    using Clock = std::chrono::steady_clock;

    // What a closed listener gives back to the system: its event loop and the sockets on it.
    struct Loop {
        boost::asio::io_context context{1};
        boost::asio::ip::tcp::acceptor acceptor{context};
        boost::asio::steady_timer retry{context};
        // Fires at the earliest deadline of a waiting connection, or earlier.
        boost::asio::steady_timer deadlines{context};
    };

    struct Connection {
        explicit Connection(boost::asio::io_context& context) : socket(context) {}
        // Waiting for a request, or answering one that was refused: it may make room for
        // another connection.
        bool waiting() const { return deadline != Clock::time_point::max(); }

        boost::asio::ip::tcp::socket socket;
        // When the connection is closed unless its request has come by then; max() while it
        // answers a request that was not refused, which nothing but a forced close cuts short.
        Clock::time_point deadline = Clock::time_point::max();
    };
    using ConnectionPlace = std::list<Connection>::iterator;

    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> connection(ConnectionPlace place);
    boost::asio::awaitable<void> closeOverdue();
    // Gives a waiting connection `timeout` from now.
    void waitFor(Connection& connection, Clock::duration timeout);
    // Makes room for one more connection; false when every connection is answering.
    bool evictOldestWaiting();
    void closeConnection(Connection& connection);
    void closeAll();

    Options options_;
    std::unique_ptr<Loop> loop_ = std::make_unique<Loop>();
    std::uint16_t port_ = 0;
    Handler handler_;
    std::thread thread_;
    std::mutex lifecycle_;
    // Touched only on the I/O thread. Oldest first; a closed connection stays until its task
    // has ended.
    std::list<Connection> connections_;
    std::size_t openConnections_ = 0;
    bool closing_ = false;
};

}  // namespace quorvane
