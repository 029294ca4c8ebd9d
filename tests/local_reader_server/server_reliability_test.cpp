/*
 * These tests put the server under strain: broken, stalled, idle and flooding clients, exhausted
 * descriptors, forced closes, and files too large to send in one go. Server and clients share one
 * process, so descriptor and socket counts take in both ends of each connection, and CPU time
 * covers the server's work too. The ServerReliability tests go through the fixture's whole server,
 * with `port` and `token` deciding which one the helpers talk to. The HttpListenerLimits tests
 * drive a bare listener instead, whose timeouts and connection limit are set small enough to be
 * reached quickly. Several expectations depend on timing, so their windows are chosen to tell one
 * cause from another.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "local_reader_server/http_listener.h"
#include "local_reader_server/reader_exchange.h"
#include "local_reader_server/server_fixture.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::httpRequest;
using test::HttpTestClient;
using test::TemporaryDirectory;
using Clock = std::chrono::steady_clock;

// A file of that size that takes no room on disk and reads as zeros.
void makeSparseFile(const std::filesystem::path& file, off_t size) {
    // O_TRUNC empties a file left from before, so that ftruncate below always grows it from
    // nothing and the whole length is a hole.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves only this helper; the calling test goes on and has to notice the
    // missing file by itself.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Changes this process's soft limit on open files and puts it back when it goes.
class DescriptorLimit {
public:
    DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    // Makes room for `more` descriptors beside the open ones, up to the hard limit; whether
    // there is.
    bool makeRoomFor(std::size_t more) {
        // The limit bounds descriptor numbers, not their count, so this sum fits as long as the
        // open descriptors lie close together at the low end.
        rlim_t needed = test::openDescriptorCount() + more;
        // When the current soft limit is enough, nothing is changed. Otherwise it is raised, which
        // needs no privilege as long as it stays within the hard limit.
        return saved_.rlim_cur >= needed || (saved_.rlim_max >= needed && setSoft(needed));
    }
    // Passes the hard limit on unchanged: an unprivileged process that lowered it could not raise
    // it again, and restore() would fail.
    bool setSoft(rlim_t soft) {
        rlimit changed{soft, saved_.rlim_max};
        return ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    // For lifting the limit before the object goes. The destructor then sets the same saved values
    // once more, which changes nothing.
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class ServerReliability : public test::ServerFixture {
protected:
    // 256 MiB, far more than the socket buffers at both ends take up, so an answer nobody reads
    // has to stop partway.
    static constexpr off_t bigSize = off_t(256) << 20;

    // Runs after the fixture's constructor, so the directory is already there and the server
    // already started when the file is added.
    void SetUp() override { makeSparseFile(dir / "content/big.mp4", bigSize); }

    // A connection that asked for the big file and then stopped reading, so that its answer
    // waits in the middle.
    std::unique_ptr<HttpTestClient> stalledConnection() {
        // The 15 bytes are exactly the length of "HTTP/1.1 200 OK". Waiting for them proves that
        // the answer has begun before the caller goes on. The check is an EXPECT because an ASSERT
        // cannot be used in a function that returns a value.
        auto client = std::make_unique<HttpTestClient>(port);
        client->send(httpRequest("GET", target("big.mp4"), host()));
        EXPECT_TRUE(client->receiveSome(15).starts_with("HTTP/1.1 200 OK"));
        return client;
    }
};

TEST_F(ServerReliability, HoldsNoDescriptorsAfterManyRequestsAndAForcedClose) {
    // The fixture's server goes first, so that its descriptors are not in the count that the end
    // of the test is compared with.
    server.reset();
    std::size_t before = test::openDescriptorCount();
    LocalReaderServer local(package);
    local.start();
    // target(), host() and stalledConnection() read these members, so they must point at the local
    // server before any of them is called.
    port = test::portOf(local);
    token = local.token();
    const std::string host = this->host();
    // Runs parallel to `statuses`: entry n must be answered with status n, so the two lists have
    // to be changed together. For example, media/a.mp4 has 1000 bytes, so a range from 5000 gives
    // 416 and the range 10-20 gives 206.
    const std::pair<std::string, std::vector<std::string>> answered[] = {
        {target("index.html"), {}},
        {target("a%2F..%2Fb"), {}},
        {"/" + std::string(48, '0') + "/index.html", {}},
        {target("missing.png"), {}},
        {target("media/a.mp4"), {"Range: bytes=5000-"}},
        {target("media/a.mp4"), {"Range: bytes=10-20"}},
        {target("__reader_view__?file=index.html"), {}},
    };
    const unsigned statuses[] = {200, 400, 403, 404, 416, 206, 415};
    {
        HttpTestClient keepAlive(port);
        for (int i = 0; i < 10'000; ++i) {
            // Each round of ten sends the seven requests above over the one kept-alive connection,
            // then opens three short-lived ones that misbehave. 10,000 turns make 7000 answers on
            // one connection and 1000 connections of each bad kind, so that even a rare leak adds
            // up.
            int kind = i % 10;
            if (kind < 7) {
                const auto& [target, headers] = answered[kind];
                keepAlive.send(httpRequest("GET", target, host, headers));
                std::optional<HttpReply> reply = keepAlive.receive();
                ASSERT_TRUE(reply) << i;
                ASSERT_EQ(reply->status, statuses[kind]) << i;
            } else if (kind == 7) {
                HttpTestClient garbage(port);
                garbage.send("\x16\x03\x01 not http\r\n\r\n");
                ASSERT_FALSE(garbage.receive()) << i;
            } else if (kind == 8) {
                HttpTestClient gone(port);
                // Leaves without reading, so the server has an open file and a socket to give up
                // in the middle of an answer. `target` is the fixture's method again here; the
                // variable of that name exists only in the first branch.
                gone.send(httpRequest("GET", target("big.mp4"), host));
            } else {
                HttpTestClient halfway(port);
                halfway.send("GET " + target("index.html") + " HTTP/1.1\r\nHo");
            }
        }
        // From here on, connections in different states are left open on purpose, so that close()
        // finds one idle, one with half a request, one stalled in an answer and the kept-alive
        // one.
        HttpTestClient idle(port);
        HttpTestClient partial(port);
        partial.send("GET " + target(""));
        auto stalled = stalledConnection();
        local.close();
        EXPECT_GT(stalled->drainUntilClosed(), 0u);
        // An empty result means that the connection ended without a single byte being sent to it.
        EXPECT_TRUE(idle.receiveSome(1).empty());
    }
    // The clients are gone with the block above, but `local` still exists. An equal count
    // therefore shows that close() itself gives everything back, without waiting for the
    // destructor.
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST_F(ServerReliability, IdleAndHalfOpenConnectionsDoNotHoldUpOthers) {
    // More idle connections than the server holds: the oldest make room for the rest. The
    // connections after them fit beside one another, so that none of them has to.
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < 120; ++i) idle.push_back(std::make_unique<HttpTestClient>(port));
    // The cut falls inside the header name, so "Ho" and the later "st: " only make a valid Host
    // line if the server keeps the first part while it serves others.
    const std::string firstHalf = "GET " + target("index.html") + " HTTP/1.1\r\nHo";
    const std::string secondHalf = "st: " + host() + "\r\n\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> partial;
    // The groups from here on add up to 24 + 20 + 4 + 16 = 64 connections, the same number that
    // the flood test below lets the server hold. Raising one of them would make connections push
    // each other out and break the checks at the end.
    for (int i = 0; i < 24; ++i) {
        partial.push_back(std::make_unique<HttpTestClient>(port));
        partial.back()->send(firstHalf);
    }
    std::vector<std::unique_ptr<HttpTestClient>> halfClosed;
    for (int i = 0; i < 20; ++i) {
        halfClosed.push_back(std::make_unique<HttpTestClient>(port));
        halfClosed.back()->send(firstHalf);
        // After this the rest of the request can never come, which is why no reply is expected for
        // these at the end.
        halfClosed.back()->finishSending();
    }
    std::vector<std::unique_ptr<HttpTestClient>> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(stalledConnection());

    std::vector<std::unique_ptr<HttpTestClient>> active;
    // All sixteen requests are sent before the first reply is read, so the server has them to deal
    // with side by side.
    for (int i = 0; i < 16; ++i) {
        active.push_back(std::make_unique<HttpTestClient>(port));
        active.back()->send(httpRequest("GET", target("media/a.mp4"), host()));
    }
    for (auto& client : active) {
        std::optional<HttpReply> reply = client->receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, thousandBytes());
    }
    // Finishing these last shows that they outlived the traffic in between and were not merely
    // tolerated at the start.
    for (auto& client : partial) {
        client->send(secondHalf);
        EXPECT_EQ(client->receive()->body, "<p>hello</p>");
    }
    for (auto& client : halfClosed) EXPECT_FALSE(client->receive());
}

TEST_F(ServerReliability, OversizedOrGarbageRequestsDropOnlyTheirOwnConnection) {
    HttpTestClient bystander(port);
    const std::string request = httpRequest("GET", target("index.html"), host());
    // Leaves an incomplete request waiting while the bad ones come and go. Its remainder is sent
    // only after all of them, so a server that dropped or mixed up other connections would fail
    // here.
    bystander.send(request.substr(0, 20));
    std::vector<std::string> manyHeaders;
    // Together these come to about 44 KB, less than the 64 KiB of the single huge header, so this
    // case tests many small lines rather than one long one.
    for (int i = 0; i < 3000; ++i) manyHeaders.push_back("X-" + std::to_string(i) + ": value");
    // The chunk size is hexadecimal: 20000 is 131072, the same as 1 << 17, so that chunk is well
    // formed and only too large. The huge body announces 10 MiB but sends 128 KiB. The binary case
    // gives its length because a string built from the bare literal would end at its first null
    // byte.
    const std::pair<std::string_view, std::string> cases[] = {
        {"huge header", httpRequest("GET", target("index.html"), host(),
                                    {"X-Filler: " + std::string(1 << 16, 'a')})},
        {"too many headers", httpRequest("GET", target("index.html"), host(), manyHeaders)},
        {"huge path", httpRequest("GET", target(std::string(1 << 16, 'a')), host())},
        {"huge body",
         httpRequest("POST", target("index.html"), host(), {"Content-Length: 10485760"}) +
             std::string(1 << 17, 'b')},
        {"huge chunk",
         httpRequest("POST", target("index.html"), host(), {"Transfer-Encoding: chunked"}) +
             "20000\r\n" + std::string(1 << 17, 'c') + "\r\n0\r\n\r\n"},
        {"tls", "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03 random\r\n\r\n"},
        {"binary", std::string("\0\1\2\3 hello\r\n\r\n", 15)},
        {"no colon", "GET " + target("index.html") + " HTTP/1.1\r\nHost\r\n\r\n"},
        {"bad length", httpRequest("GET", target("index.html"), host(), {"Content-Length: x"})},
    };
    for (const auto& [name, bytes] : cases) {
        HttpTestClient client(port);
        client.send(bytes);
        // No reply at all is expected, not an error status: the connection is simply ended.
        EXPECT_FALSE(client.receive()) << name;
    }
    bystander.send(request.substr(20));
    EXPECT_EQ(bystander.receive()->body, "<p>hello</p>");
    EXPECT_EQ(fetch(target("index.html"))->body, "<p>hello</p>");
}

TEST_F(ServerReliability, LargeAnswersArriveWholeSideBySide) {
    constexpr std::size_t size = std::size_t(48) << 20;
    makeSparseFile(dir / "content/long.mp4", size);
    HttpTestClient first(port);
    HttpTestClient second(port);
    first.send(httpRequest("GET", target("long.mp4"), host()));
    // Starts at byte 1, so this answer is one byte shorter than the other and the two cannot be
    // taken for each other.
    second.send(httpRequest("GET", target("long.mp4"), host(), {"Range: bytes=1-"}));
    // Reading one answer to its end while the other waits makes the server wait for a full
    // socket to drain, more than once, on both connections.
    std::optional<HttpReply> whole = first.receive();
    std::optional<HttpReply> range = second.receive();
    ASSERT_TRUE(whole && range);
    EXPECT_EQ(whole->body.size(), size);
    EXPECT_EQ(range->body.size(), size - 1);
    // Finding nothing but zeros shows that no header or other data slipped into the body between
    // two writes.
    EXPECT_EQ(whole->body.find_first_not_of('\0'), std::string::npos);
    // A second request on the same connection shows that the long answer ended exactly where its
    // length said, leaving nothing in the stream to spoil the next reply.
    first.send(httpRequest("GET", target("index.html"), host()));
    EXPECT_EQ(first.receive()->body, "<p>hello</p>");
}

TEST_F(ServerReliability, ForcedCloseEndsAnswersInTheMiddle) {
    auto stalled = stalledConnection();
    HttpTestClient idle(port);
    // A request is not held up by another one's long answer.
    EXPECT_EQ(fetch(target("index.html"))->status, 200u);
    server->close();
    // Fewer bytes than the file holds means that close() cut the answer off instead of waiting for
    // it to finish.
    EXPECT_LT(stalled->drainUntilClosed(), std::size_t(bigSize));
    EXPECT_TRUE(idle.receiveSome(1).empty());
}

TEST_F(ServerReliability, KeepsItsSocketsFromChildProcesses) {
    HttpTestClient client(port);
    client.send(httpRequest("GET", target("index.html"), host()));
    ASSERT_TRUE(client.receive());
    // The listening socket, the accepted connection and the client's end are all sockets here.
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that disappears during the walk gives an empty link and
        // is skipped, where the throwing form would end the test.
        std::error_code error;
        std::string link = std::filesystem::read_symlink(entry.path(), error).string();
        if (!link.starts_with("socket:")) continue;
        ++sockets;
        // Entries in this directory are named after the descriptor's number.
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << link;
    }
    // Guards against a loop that passes because it found no sockets to check.
    EXPECT_GE(sockets, 3);
}

TEST_F(ServerReliability, ServesRangesBeyondFourGibibytes) {
    constexpr off_t fourGiB = off_t(4) << 30;
    // The file's size is 4294967306 and its last byte is 4294967305. An offset of 4294967296 cut
    // to 32 bits would become 0, so a narrow type anywhere on the way would show in the replies.
    makeSparseFile(dir / "content/long.mp4", fourGiB + 10);
    // The first range starts right at 4 GiB and yields 10 bytes. The second crosses it, with 6
    // bytes before and 4 from it on. The third asks for the last 3 bytes: 4294967306 - 3 =
    // 4294967303.
    const std::pair<std::string, std::string> cases[] = {
        {"bytes=4294967296-", "bytes 4294967296-4294967305/4294967306"},
        {"bytes=4294967290-4294967299", "bytes 4294967290-4294967299/4294967306"},
        {"bytes=-3", "bytes 4294967303-4294967305/4294967306"},
    };
    for (const auto& [range, contentRange] : cases) {
        std::optional<HttpReply> reply = fetch("GET", target("long.mp4"), {"Range: " + range});
        ASSERT_TRUE(reply) << range;
        EXPECT_EQ(reply->status, 206u);
        EXPECT_EQ(reply->header("Content-Range"), contentRange);
        EXPECT_EQ(reply->body, std::string(reply->body.size(), '\0'));
        EXPECT_EQ(std::to_string(reply->body.size()), reply->header("Content-Length"));
    }
}

TEST_F(ServerReliability, HalfOpenConnectionsBeyondTheLimitCannotShutOutTheWebView) {
    constexpr std::size_t flood = 1100;
    constexpr std::size_t heldAtMost = 64;
    DescriptorLimit limit;
    // The extra 100 is for the server's own ends of the connections and whatever else gets opened,
    // since they count against the same process limit.
    if (!limit.makeRoomFor(flood + 100)) {
        GTEST_SKIP() << "the hard limit on open files leaves no room for " << flood
                     << " connections";
    }
    // Taken while the fixture's server is already listening, so its listening socket is not
    // counted as new later.
    const std::size_t before = test::openSocketCount();
    std::vector<std::unique_ptr<HttpTestClient>> halfOpen;
    for (std::size_t i = 0; i < flood; ++i) {
        halfOpen.push_back(std::make_unique<HttpTestClient>(port));
        // A request line without an end keeps the connection waiting for more, so none of these
        // ever becomes a request to answer.
        halfOpen.back()->send("GET /");
    }
    Clock::time_point asked = Clock::now();
    std::optional<HttpReply> reply = fetch(target("index.html"));
    Clock::duration took = Clock::now() - asked;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<p>hello</p>");
    EXPECT_LT(took, 1s);
    // The clients' ends are in this process too; the other new sockets are the server's.
    long serverHeld = static_cast<long>(test::openSocketCount()) - static_cast<long>(before) -
                      static_cast<long>(flood);
    EXPECT_LE(serverHeld, static_cast<long>(heldAtMost));
    auto closed = std::count_if(halfOpen.begin(), halfOpen.end(),
                                [](const auto& client) { return client->closedByServer(); });
    // At least 1100 - 64 = 1036 of the clients must see their connection closed, which confirms
    // the count above from the other end.
    EXPECT_GE(closed, static_cast<long>(flood - heldAtMost));
}

TEST_F(ServerReliability, RunningOutOfDescriptorsHoldsConnectionsBackWithoutSpinning) {
    // The client's socket has to exist before the limit drops, as afterwards this process can open
    // nothing.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // Duplicating from 0 upwards returns the lowest free number. The soft limit is one more than
    // the highest number allowed, so if 0 to 11 are taken, this yields 12, and a limit of 12 rules
    // out every free number while the open ones go on working.
    int lowestFree = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Declared here so that a failing ASSERT further down still puts the limit back for the tests
    // that follow.
    DescriptorLimit limit;
    // From here on no descriptor can be opened, so the server cannot accept.
    ASSERT_TRUE(limit.setSoft(static_cast<rlim_t>(lowestFree)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although nobody accepts: the kernel completes the handshake and keeps the
    // connection in the listening socket's queue, where the request sent next waits as well.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = httpRequest("GET", target("index.html"), host());
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The process clock adds up all threads. This one sleeps in between, so what is measured is in
    // effect the server's own work.
    timespec cpuBefore{};
    timespec cpuAfter{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    std::this_thread::sleep_for(500ms);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    pollfd answer{client, POLLIN, 0};
    // Asked with no waiting time and before the limit is lifted, since an answer after that would
    // be right and could no longer be told from an early one.
    int answeredEarly = ::poll(&answer, 1, 0);
    limit.restore();

    EXPECT_EQ(answeredEarly, 0) << "the server accepted with no descriptor to spare";
    // The nanosecond part can be negative, and the sum evens it out: from 1.9 s to 2.1 s is 1 s -
    // 800 ms = 200 ms.
    auto cpu = std::chrono::seconds(cpuAfter.tv_sec - cpuBefore.tv_sec) +
               std::chrono::nanoseconds(cpuAfter.tv_nsec - cpuBefore.tv_nsec);
    EXPECT_LT(cpu, 100ms) << "the server spun while it could not accept";
    // Once descriptors are there again, the waiting connection is accepted and answered.
    ASSERT_EQ(::poll(&answer, 1, 5000), 1);
    // Twelve characters of the status line and a zero that ends the string for the comparison
    // below.
    char status[13] = {};
    EXPECT_EQ(::recv(client, status, 12, 0), 12);
    EXPECT_STREQ(status, "HTTP/1.1 200");
    ::close(client);
}

// A listener of its own with small limits, answering "ok" to every request for "/ok", the
// whole of `big` to a request for "/big" and refusing the rest with a 32 KiB page.
class OwnListener {
public:
    OwnListener(HttpListener::Options options, std::filesystem::path big = {})
        : listener_(options), big_(std::move(big)) {
        // Started in the body, when `big_` is set as well, because the handler reads it. The
        // handler keeps `this`, so the object has to stay where it is while the listener runs.
        listener_.run([this](const ReaderRequest& request) { return answer(request); });
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    ReaderAnswer answer(const ReaderRequest& request) const {
        ReaderAnswer answer;
        if (request.target == "/big") {
            // Opened anew for each request, as the descriptor is handed over with the answer. The
            // status keeps its default here and for "/ok".
            answer.file = FileDescriptor(::open(big_.c_str(), O_RDONLY | O_CLOEXEC));
            answer.contentLength = std::filesystem::file_size(big_);
            return answer;
        }
        if (request.target == "/ok") {
            answer.page = "ok";
        } else {
            answer.status = 403;
            // Large enough that a row of unread refusals soon fills a socket.
            answer.page = std::string(32 * 1024, 'x');
        }
        // Serves both kinds of page, so it must come after the page is set.
        answer.contentLength = answer.page.size();
        return answer;
    }

    HttpListener listener_;
    std::filesystem::path big_;
};

TEST(HttpListenerLimits, ClosesRequestsLeftUnfinishedAndConnectionsLeftIdle) {
    // The two times lie far enough apart for the measured time to show which one ran out: closing
    // is accepted from 350 to 900 ms for the first and from 1450 to 2000 ms for the second.
    constexpr auto requestTime = 400ms;
    constexpr auto idleTime = 1500ms;
    HttpListener::Options options;
    options.requestTimeout = requestTime;
    options.idleTimeout = idleTime;
    OwnListener listener(options);
    struct Case {
        std::string_view name;
        bool answeredFirst;
        std::chrono::milliseconds pause;
        std::string_view sentLast;
        std::chrono::milliseconds closedAfter;
    };
    // In the last case, the idle time would have 1500 - 300 = 1200 ms left when the new request
    // begins. Closing is expected after 400 ms, and 1200 ms lies outside that window, so an idle
    // timer that kept running would fail the test.
    const Case cases[] = {
        {"nothing sent", false, 0ms, "", requestTime},
        {"half a request line", false, 0ms, "GET /", requestTime},
        {"idle after an answer", true, 0ms, "", idleTime},
        // The idle time ends with the next request's first byte.
        {"next request begun and left", true, 300ms, "GET /", requestTime},
    };
    for (const Case& c : cases) {
        HttpTestClient client(listener.port());
        if (c.answeredFirst) {
            client.send("GET /ok HTTP/1.1\r\n\r\n");
            std::optional<HttpReply> reply = client.receive();
            ASSERT_TRUE(reply && reply->body == "ok") << c.name;
        }
        std::this_thread::sleep_for(c.pause);
        client.send(c.sentLast);
        Clock::time_point from = Clock::now();
        // Waits longer than the limit checked below, so that a somewhat late close is reported by
        // its measured time.
        ASSERT_TRUE(client.closedWithin(c.closedAfter + 2s)) << c.name;
        Clock::duration took = Clock::now() - from;
        // The server's timer may start a little before `from` is read, so the connection may seem
        // to close slightly early.
        EXPECT_GE(took, c.closedAfter - 50ms) << c.name;
        EXPECT_LT(took, c.closedAfter + 500ms) << c.name;
    }
}

TEST(HttpListenerLimits, AnAnswerUnderWayKeepsItsConnectionWhenOthersFloodIn) {
    constexpr off_t bigSize = off_t(64) << 20;
    TemporaryDirectory dir;
    makeSparseFile(dir / "big", bigSize);
    struct Case {
        std::string_view name;
        std::size_t maxConnections;
        bool newcomerAnswered;
    };
    // With two places, the big answer keeps one and the flood competes for the other, which the
    // newcomer then takes. With one place, the big answer holds it and there is nothing to push
    // out.
    const Case cases[] = {
        {"a waiting connection makes room", 2, true},
        {"none is waiting: the newcomer is closed", 1, false},
    };
    for (const Case& c : cases) {
        HttpListener::Options options;
        options.maxConnections = c.maxConnections;
        options.requestTimeout = 200ms;
        options.idleTimeout = 200ms;
        OwnListener listener(options, dir / "big");
        HttpTestClient underWay(listener.port());
        // Asking for the close makes the end of the answer also the end of the connection, which
        // is what the draining at the end waits for.
        underWay.send("GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
        // The answer must have begun before the flood starts; until then this connection would be
        // just another one waiting.
        ASSERT_TRUE(underWay.receiveSome(15).starts_with("HTTP/1.1 200 OK")) << c.name;
        std::vector<std::unique_ptr<HttpTestClient>> flood;
        for (int i = 0; i < 20; ++i) {
            flood.push_back(std::make_unique<HttpTestClient>(listener.port()));
            flood.back()->send("GET /");
        }
        HttpTestClient newcomer(listener.port());
        newcomer.send("GET /ok HTTP/1.1\r\n\r\n");
        EXPECT_EQ(newcomer.receive().has_value(), c.newcomerAnswered) << c.name;
        // Past both timeouts as well.
        std::this_thread::sleep_for(400ms);
        // Receiving at least the file's size shows that neither the newcomers nor the timeouts cut
        // the answer short.
        EXPECT_GE(underWay.drainUntilClosed(), std::size_t(bigSize)) << c.name;
    }
}

TEST(HttpListenerLimits, AClientThatLeavesItsAnswersUnreadHoldsUpNoOther) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"room for both", HttpListener::Options().maxConnections},
        // Refusals, unlike answers, give their connection no hold on its place.
        {"room for one", 1},
    };
    for (const auto& [name, maxConnections] : cases) {
        HttpListener::Options options;
        options.maxConnections = maxConnections;
        OwnListener listener(options);
        HttpTestClient unread(listener.port());
        std::string requests;
        // Only 40,000 bytes of requests, but their refusals come to 2000 x 32 KiB, about 62 MiB,
        // which the client never reads.
        for (int i = 0; i < 2000; ++i) requests += "GET /no HTTP/1.1\r\n\r\n";
        unread.send(requests);
        // Long enough for the refusals to fill the socket, so that the server waits on it.
        std::this_thread::sleep_for(500ms);
        HttpTestClient newcomer(listener.port());
        newcomer.send("GET /ok HTTP/1.1\r\n\r\n");
        std::optional<HttpReply> reply = newcomer.receive();
        // With a single place, a reply here means that the unread connection had to give it up,
        // unlike the file answer in the test before, which keeps its place.
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->body, "ok") << name;
    }
}

}  // namespace
}  // namespace quorvane
