/*
 * Builds a keepsake folder on disk, starts a LocalReaderServer on it and gives tests one-shot
 * requests. The constructor keeps a fixed order: files, package, server, start, then the port and
 * token, which target() and host() put into later requests.
 */
#include "local_reader_server/server_fixture.h"

namespace quorvane::test {

std::uint16_t portOf(const LocalReaderServer& server) {
    std::string url = server.documentUrl("");
    constexpr std::string_view prefix = "http://127.0.0.1:";
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    // stoi stops at the first character that is not a digit, so whatever follows the port in the
    // URL is ignored.
    return static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
}

ServerFixture::ServerFixture() {
    writeFile(dir / "content/index.html", "<p>hello</p>");
    writeFile(dir / "content/media/a.mp4", thousandBytes());
    writeFile(dir / "content/media/first dance.mp4", "dance");
    writeFile(dir / "content/media/song.mp3", "song");
    writeFile(dir / "content/a/b.png", "picture");
    // This file and the three after it are on disk but not in the list given to KeepsakePackage.
    writeFile(dir / "content/empty.bin", "");
    writeFile(dir / "content/keepsake.PLUMEXGIFT2", "var gift;");
    writeFile(dir / "content/README", "read me");
    writeFile(dir / "content/__reader_view__", "never served");
    package = std::make_shared<KeepsakePackage>(
        dir.path(), "Our Story",
        std::vector<std::string>{"index.html", "a/b.png", "media/a.mp4", "media/first dance.mp4",
                                 "media/song.mp3"});
    server = std::make_unique<LocalReaderServer>(package);
    server->start();
    port = portOf(*server);
    token = server->token();
}

std::string ServerFixture::target(std::string_view rest) const {
    return "/" + token + "/" + std::string(rest);
}

std::string ServerFixture::host() const { return "127.0.0.1:" + std::to_string(port); }

std::optional<HttpReply> ServerFixture::fetch(std::string_view method, std::string_view target,
                                              const std::vector<std::string>& headers) {
    HttpTestClient client(port);
    client.send(httpRequest(method, target, host(), headers));
    // A reply to HEAD has no body whatever its Content-Length says, so the client has to be told.
    return client.receive(method == "HEAD");
}

std::string ServerFixture::thousandBytes() {
    std::string bytes;
    // The pattern repeats after 251 bytes, not 256: byte 250 holds 250 and byte 251 holds 0 again.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

}  // namespace quorvane::test
