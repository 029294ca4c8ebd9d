#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "local_reader_server/server_fixture.h"

namespace quorvane {
namespace {

using test::HttpReply;
using test::httpRequest;
using test::HttpTestClient;

// A file of that size that takes no room on disk and reads as zeros.
void makeSparseFile(const std::filesystem::path& file, off_t size) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class ServerReliability : public test::ServerFixture {
protected:
    static constexpr off_t bigSize = off_t(256) << 20;

    void SetUp() override { makeSparseFile(dir / "content/big.mp4", bigSize); }

    // A connection that asked for the big file and then stopped reading, so that its answer
    // waits in the middle.
    std::unique_ptr<HttpTestClient> stalledConnection() {
        auto client = std::make_unique<HttpTestClient>(port);
        client->send(httpRequest("GET", target("big.mp4"), host()));
        EXPECT_TRUE(client->receiveSome(15).starts_with("HTTP/1.1 200 OK"));
        return client;
    }
};

TEST_F(ServerReliability, HoldsNoDescriptorsAfterManyRequestsAndAForcedClose) {
    server.reset();
    std::size_t before = test::openDescriptorCount();
    LocalReaderServer local(package);
    local.start();
    port = test::portOf(local);
    token = local.token();
    const std::string host = this->host();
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
                gone.send(httpRequest("GET", target("big.mp4"), host));
            } else {
                HttpTestClient halfway(port);
                halfway.send("GET " + target("index.html") + " HTTP/1.1\r\nHo");
            }
        }
        HttpTestClient idle(port);
        HttpTestClient partial(port);
        partial.send("GET " + target(""));
        auto stalled = stalledConnection();
        local.close();
        EXPECT_GT(stalled->drainUntilClosed(), 0u);
        EXPECT_TRUE(idle.receiveSome(1).empty());
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST_F(ServerReliability, IdleAndHalfOpenConnectionsDoNotHoldUpOthers) {
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < 120; ++i) idle.push_back(std::make_unique<HttpTestClient>(port));
    const std::string firstHalf = "GET " + target("index.html") + " HTTP/1.1\r\nHo";
    const std::string secondHalf = "st: " + host() + "\r\n\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> partial;
    for (int i = 0; i < 40; ++i) {
        partial.push_back(std::make_unique<HttpTestClient>(port));
        partial.back()->send(firstHalf);
    }
    std::vector<std::unique_ptr<HttpTestClient>> halfClosed;
    for (int i = 0; i < 20; ++i) {
        halfClosed.push_back(std::make_unique<HttpTestClient>(port));
        halfClosed.back()->send(firstHalf);
        halfClosed.back()->finishSending();
    }
    std::vector<std::unique_ptr<HttpTestClient>> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(stalledConnection());

    std::vector<std::unique_ptr<HttpTestClient>> active;
    for (int i = 0; i < 16; ++i) {
        active.push_back(std::make_unique<HttpTestClient>(port));
        active.back()->send(httpRequest("GET", target("media/a.mp4"), host()));
    }
    for (auto& client : active) {
        std::optional<HttpReply> reply = client->receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, thousandBytes());
    }
    for (auto& client : partial) {
        client->send(secondHalf);
        EXPECT_EQ(client->receive()->body, "<p>hello</p>");
    }
    for (auto& client : halfClosed) EXPECT_FALSE(client->receive());
}

TEST_F(ServerReliability, OversizedOrGarbageRequestsDropOnlyTheirOwnConnection) {
    HttpTestClient bystander(port);
    const std::string request = httpRequest("GET", target("index.html"), host());
    bystander.send(request.substr(0, 20));
    std::vector<std::string> manyHeaders;
    for (int i = 0; i < 3000; ++i) manyHeaders.push_back("X-" + std::to_string(i) + ": value");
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
    second.send(httpRequest("GET", target("long.mp4"), host(), {"Range: bytes=1-"}));
    // Reading one answer to its end while the other waits makes the server wait for a full
    // socket to drain, more than once, on both connections.
    std::optional<HttpReply> whole = first.receive();
    std::optional<HttpReply> range = second.receive();
    ASSERT_TRUE(whole && range);
    EXPECT_EQ(whole->body.size(), size);
    EXPECT_EQ(range->body.size(), size - 1);
    EXPECT_EQ(whole->body.find_first_not_of('\0'), std::string::npos);
    first.send(httpRequest("GET", target("index.html"), host()));
    EXPECT_EQ(first.receive()->body, "<p>hello</p>");
}

TEST_F(ServerReliability, ForcedCloseEndsAnswersInTheMiddle) {
    auto stalled = stalledConnection();
    HttpTestClient idle(port);
    // A request is not held up by another one's long answer.
    EXPECT_EQ(fetch(target("index.html"))->status, 200u);
    server->close();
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
        std::error_code error;
        std::string link = std::filesystem::read_symlink(entry.path(), error).string();
        if (!link.starts_with("socket:")) continue;
        ++sockets;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << link;
    }
    EXPECT_GE(sockets, 3);
}

TEST_F(ServerReliability, ServesRangesBeyondFourGibibytes) {
    constexpr off_t fourGiB = off_t(4) << 30;
    makeSparseFile(dir / "content/long.mp4", fourGiB + 10);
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

}  // namespace
}  // namespace quorvane
