#include "local_reader_server/local_reader_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <stdexcept>

#include "common/failures.h"
#include "local_reader_server/server_fixture.h"

namespace quorvane {
namespace {

using test::HttpReply;
using test::httpRequest;
using test::HttpTestClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Compared as one string, so the order of the directives counts. A keepsake's page may load from
// its own server and from data and blob URLs, with inline scripts and styles, while plugins, form
// targets and a changed base URL are ruled out.
const std::string fileContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline' blob: data:; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' "
    "data: blob:; connect-src 'self' data: blob:; frame-src 'self' data: blob:; object-src "
    "'none'; form-action 'none'; base-uri 'none'";

// The order and the letter case of the names are part of the expectation, because the lists are
// compared pair by pair.
Headers fileHeaders(const std::string& type) {
    return {{"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy", fileContentSecurityPolicy},
            {"content-type", type},
            {"accept-ranges", "bytes"}};
}

// Works on its own copy and appends at the end, so it suits only a header that is sent last.
Headers withHeader(Headers headers, std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return headers;
}

// The folder does not exist, which suits tests of starting and closing: a server starts without
// it.
std::shared_ptr<const KeepsakePackage> emptyKeepsake() {
    return std::make_shared<KeepsakePackage>("/nonexistent", "t", std::vector<std::string>{});
}

// --- URLs and access rules ---

class ServerUrls : public test::ServerFixture {
protected:
    // Has no slash at the end; callers add it before the token.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(ServerUrls, EncodeEachSegmentOfTheDocumentPath) {
    const std::string& token = server->token();
    EXPECT_EQ(token.size(), 48u);
    // Slashes between segments stay, while a space inside one becomes %20.
    EXPECT_EQ(server->documentUrl("media/first dance.mp4"),
              base() + "/" + token + "/media/first%20dance.mp4");
    // Left as they are, "#" and "?" would end the path and "%" would begin an escape.
    EXPECT_EQ(server->documentUrl("odd/#1?%.png"), base() + "/" + token + "/odd/%231%3F%25.png");
    // Text beyond ASCII is encoded byte by byte, so the two bytes of the accented letter give
    // %C3%A9. The punctuation here may stand in a path unescaped.
    EXPECT_EQ(server->documentUrl("caf\xc3\xa9/a+b;c=d:e@f"),
              base() + "/" + token + "/caf%C3%A9/a+b;c=d:e@f");
    EXPECT_EQ(server->documentUrl(""), base() + "/" + token + "/");
}

// The ending of the last segment decides, in any letter case. A folder called "a.html" does not
// make its clip a page, and ".html" is a name without an ending, so it goes to the viewer.
TEST_F(ServerUrls, OpenHtmlDocumentsThemselvesAndEverythingElseInTheViewer) {
    // The name travels in a query, where a space becomes "+" and a slash %2F, unlike in the path
    // of a document URL.
    const std::string viewer = base() + "/" + server->token() + "/__reader_view__?file=";
    const std::pair<std::string, std::string> cases[] = {
        {"story.HTM", server->documentUrl("story.HTM")},
        {"pages/index.html", server->documentUrl("pages/index.html")},
        {"media/first dance.mp4", viewer + "media%2Ffirst+dance.mp4"},
        {"a.html/clip.webm", viewer + "a.html%2Fclip.webm"},
        {".html", viewer + ".html"},
        {"index.html.png", viewer + "index.html.png"},
    };
    for (const auto& [document, url] : cases) EXPECT_EQ(server->playerUrl(document), url);
}

TEST_F(ServerUrls, ADocumentUrlLeadsBackToTheSameFile) {
    // The name itself contains "%25". Decoding twice, or encoding without escaping the percent
    // sign, would lead to another file.
    const std::string name = "odd/#1 ?%25 caf\xc3\xa9+.png";
    test::writeFile(dir / "content" / name, "odd");
    std::string url = server->documentUrl(name);
    // Cuts off scheme, host and port, since fetch takes only the request target.
    EXPECT_EQ(fetch(url.substr(base().size()))->body, "odd");
}

TEST_F(ServerUrls, PermitOnlyThisServersOriginAndToken) {
    const std::string token = server->token();
    // The token is compared with its letter case, unlike the scheme, which a row below gives in
    // capitals.
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::pair<std::string, bool> cases[] = {
        {base() + "/" + token, true},
        {base() + "/" + token + "/", true},
        {base() + "/" + token + "/media/a.mp4?x=1#t", true},
        {base() + "/" + token + "/%FF", true},
        {"HTTP://127.0.0.1:" + std::to_string(port) + "/" + token + "/a", true},
        {base(), false},
        {base() + "/", false},
        {base() + "/" + upper + "/a", false},
        {base() + "/" + token.substr(1) + "/a", false},
        {base() + "/x/" + token + "/a", false},
        {"http://localhost:" + std::to_string(port) + "/" + token, false},
        {"http://127.0.0.1:" + std::to_string(port + 1) + "/" + token, false},
        {"http://127.0.0.1/" + token, false},
        {"https://127.0.0.1:" + std::to_string(port) + "/" + token, false},
        {"ws://127.0.0.1:" + std::to_string(port) + "/" + token, false},
        {"http://[::1]:" + std::to_string(port) + "/" + token, false},
        {"not a url", false},
        {"", false},
    };
    // Only origin and token matter here. The path "/%FF" is permitted, although a request for it
    // would be answered with 400.
    for (const auto& [url, permitted] : cases) EXPECT_EQ(server->permits(url), permitted) << url;
}

TEST_F(ServerUrls, PermitAPercentEncodedToken) {
    std::string encoded;
    for (char c : server->token()) {
        // Writes each character as its two hexadecimal digits: "a" is 0x61, so the high half gives
        // 6, the low half 1, and the result is "%61".
        encoded += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    }
    EXPECT_TRUE(server->permits(base() + "/" + encoded + "/index.html"));
}

TEST_F(ServerUrls, AnotherServerOfTheSameKeepsakeHasItsOwnToken) {
    LocalReaderServer second(package);
    second.start();
    EXPECT_NE(second.token(), server->token());
    std::string url = server->documentUrl("index.html");
    EXPECT_FALSE(second.permits(url));
    // The URL above differs in both port and token. This one has the second server's own port, so
    // only the token can be the reason for refusal.
    std::string firstTokenOnSecondPort =
        "http://127.0.0.1:" + std::to_string(test::portOf(second)) + "/" + server->token() + "/";
    EXPECT_FALSE(second.permits(firstTokenOnSecondPort));
}

TEST_F(ServerUrls, AllowNavigationWithinTheKeepsakeAndBlankOrDataFrames) {
    // A blob URL carries the origin of the page that made it and no token, so the origin alone is
    // checked.
    const std::string blob = "blob:" + base() + "/5d1c0f9e-6c2a-4b8e-9d0e-0c6f3b1a2e47";
    struct Case {
        std::string url;
        // The answers expected for the window itself and for a frame inside it. They differ only
        // for exactly "about:blank" and for data URLs.
        bool mainFrame;
        bool frame;
    };
    const Case cases[] = {
        {server->documentUrl("index.html"), true, true},
        {server->playerUrl("media/a.mp4"), true, true},
        {blob, true, true},
        {blob + "#t=3", true, true},
        {"blob:http://127.0.0.1:" + std::to_string(port + 1) + "/x", false, false},
        {"blob:http://localhost:" + std::to_string(port) + "/x", false, false},
        {"blob:https://127.0.0.1:" + std::to_string(port) + "/x", false, false},
        {"blob:null/x", false, false},
        {"blob:about:blank", false, false},
        {"about:blank", false, true},
        {"data:text/html,<p>hi</p>", false, true},
        {"DATA:text/plain,x", false, true},
        {"about:srcdoc", false, false},
        {"about:blank#top", false, false},
        {"https://example.com/", false, false},
        {"mailto:someone@example.com", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {base() + "/" + std::string(48, '0') + "/index.html", false, false},
    };
    for (const Case& test : cases) {
        // The second argument tells whether the main frame navigates.
        EXPECT_EQ(server->permitsNavigation(test.url, true), test.mainFrame) << test.url;
        EXPECT_EQ(server->permitsNavigation(test.url, false), test.frame) << test.url;
    }
}

TEST(ServerLifecycle, AServerThatNeverStartedHasNoUrlsAndClosesAtOnce) {
    LocalReaderServer server(emptyKeepsake());
    // Without a port there is no URL to build, which counts as a mistake of the caller and not as
    // a failure of the system.
    EXPECT_THROW(server.documentUrl("index.html"), std::logic_error);
    EXPECT_THROW(server.playerUrl("index.html"), std::logic_error);
    // The right token does not help while the server has no port to compare with.
    EXPECT_FALSE(server.permits("http://127.0.0.1:80/" + server.token()));
    EXPECT_FALSE(server.permitsNavigation("blob:http://127.0.0.1:80/x", true));
    // Blank frames do not depend on the server's address, so they are allowed even now.
    EXPECT_TRUE(server.permitsNavigation("about:blank", false));
    server.close();
    server.close();
    bool done = false;
    // The callback has to come even when nothing is left to close, or a caller waiting for it
    // would wait for ever.
    server.closeAsync([&] { done = true; });
    test::runLoopUntil([&] { return done; });
}

TEST(ServerLifecycle, AFailedStartLeavesTheServerUnboundAndClosable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' memory checks need descriptors, which this test takes away";
#endif
    LocalReaderServer server(emptyKeepsake());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit drops, so the process may raise it again without special rights.
    // Descriptors already open keep working, but no new one can be had, and the start fails.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::string failure;
    try {
        server.start();
    } catch (const PlatformFailure& error) {
        failure = error.what();
    }
    // Restored before the first check, since whatever follows may need to open something.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failure, "Cannot listen on 127.0.0.1: Too many open files");
    // After a failed start the server behaves as if it had never been started.
    EXPECT_THROW(server.documentUrl(""), std::logic_error);
    server.close();
}

TEST(ServerLifecycle, TwoServersListenOnDifferentPorts) {
    LocalReaderServer first(emptyKeepsake());
    LocalReaderServer second(emptyKeepsake());
    first.start();
    second.start();
    EXPECT_NE(test::portOf(first), test::portOf(second));
    // Starting a server that already runs is refused instead of moving it to another port.
    EXPECT_THROW(first.start(), std::logic_error);
}

TEST_F(ServerUrls, CloseAsyncReportsOnTheLoopOnceConnectionsAreClosed) {
    // Connects and sends nothing, so the server has an open connection without a request when it
    // closes.
    HttpTestClient idle(port);
    bool done = false;
    server->closeAsync([&] { done = true; });
    test::runLoopUntil([&] { return done; });
    // Asks without waiting: the connection has to be closed by the time the callback has run.
    EXPECT_TRUE(idle.closedByServer());
    // The closed server keeps its address for the rules, and closing again is harmless.
    EXPECT_TRUE(server->permits(server->documentUrl("index.html")));
    server->close();
}

// --- Requests ---

using ServerRequests = test::ServerFixture;

TEST_F(ServerRequests, AnswerOnlyTheirOwnHost) {
    // The local name hides the fixture's method of the same name, hence the explicit `this`.
    const std::string target = this->target("index.html");
    const std::pair<std::string, unsigned> cases[] = {
        {"127.0.0.1:" + std::to_string(port), 200},  {"127.0.0.1", 403},
        {"localhost:" + std::to_string(port), 403},  {"127.0.0.1:" + std::to_string(port + 1), 403},
        {"127.0.0.1:0" + std::to_string(port), 403}, {"", 403},
    };
    for (const auto& [host, status] : cases) {
        // A new connection for each host keeps one refusal from affecting the next case.
        HttpTestClient client(port);
        client.send(httpRequest("GET", target, host));
        EXPECT_EQ(client.receive()->status, status) << host;
    }
    HttpTestClient missing(port);
    // Written by hand, because httpRequest adds a Host line.
    missing.send("GET " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing.receive()->status, 403u);
    HttpTestClient doubled(port);
    // Two Host lines are refused even though both hold the right value.
    doubled.send(httpRequest("GET", target, host(), {"Host: " + host()}));
    EXPECT_EQ(doubled.receive()->status, 403u);
}

TEST_F(ServerRequests, RefuseOtherTokensAndEmptyPaths) {
    std::string upper = server->token();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    // A wrong token gives 403 whether or not the file exists, so the answer tells nothing about
    // files. Only with the right token does a missing file give 404. Empty segments are skipped:
    // "a//b.png" and "a/b.png/" both reach "a/b.png".
    const std::pair<std::string, unsigned> cases[] = {
        {"/", 403},
        {"/index.html", 403},
        {"/" + std::string(48, '0') + "/index.html", 403},
        {"/" + upper + "/index.html", 403},
        {"/" + server->token(), 404},
        {"/" + server->token() + "/", 404},
        {target("missing.html"), 404},
        {target("media"), 404},
        {target("media/"), 404},
        {target("__reader_view__"), 404},
        {target("a//b.png"), 200},
        {target("a/b.png/"), 200},
    };
    for (const auto& [target, status] : cases) {
        std::optional<HttpReply> reply = fetch(target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, status) << target;
        if (status != 200) {
            EXPECT_EQ(reply->body, "") << target;
        }
    }
    EXPECT_EQ(fetch(target("a//b.png"))->body, "picture");
}

// Only what lies beneath the content folder is served, and nothing reached through a link: a
// link to a file beside it, to a folder outside or to a file outside is a 404 wherever it
// stands on the path.
TEST_F(ServerRequests, RefuseEveryPathThroughASymbolicLink) {
    namespace fs = std::filesystem;
    const fs::path content = package->content();
    test::writeFile(dir / "outside" / "private.html", "private");
    fs::create_directory_symlink(dir / "outside", content / "d");
    fs::create_symlink(dir / "outside" / "private.html", content / "private.html");
    // The targets of this link and the next lie inside the keepsake, and they are refused all the
    // same.
    fs::create_symlink(content / "index.html", content / "again.html");
    fs::create_directory_symlink(content / "a", content / "linked-folder");
    for (const char* path :
         {"d/private.html", "private.html", "again.html", "linked-folder/b.png"}) {
        std::optional<HttpReply> reply = fetch(target(path));
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404u) << path;
        EXPECT_EQ(reply->body, "") << path;
    }
    // The real folder still serves the picture, so "linked-folder/b.png" failed because of the
    // link and not because of the file.
    EXPECT_EQ(fetch(target("a/b.png"))->status, 200u);
}

TEST_F(ServerRequests, AcceptOnlyGetAndHead) {
    // Methods are compared with their letter case, so "get" and "Head" are as unknown as the rest
    // are unwanted.
    for (std::string_view method : {"POST", "PUT", "OPTIONS", "DELETE", "get", "Head"}) {
        std::optional<HttpReply> reply = fetch(method, target("index.html"));
        ASSERT_TRUE(reply) << method;
        EXPECT_EQ(reply->status, 405u) << method;
        EXPECT_EQ(reply->body, "");
        EXPECT_EQ(reply->header("content-type"), std::nullopt);
        // The token is checked before the method: with a wrong one the answer is 403, not 405.
        EXPECT_EQ(fetch(method, "/" + std::string(48, 'f') + "/index.html")->status, 403u);
    }
}

TEST_F(ServerRequests, RefuseUnsafeAndUndecodablePaths) {
    // Three kinds of path: separators, colons, dots and zero bytes, plain or hidden behind
    // escapes; bytes that are not UTF-8 once decoded, such as %FF; and broken escapes such as %G1
    // or a lone "%". A rest that begins with a slash is refused too.
    for (std::string_view rest :
         {"a%2F..%2Fb.png", "a%5C..%5Cb.png", "%5Cb", "a:b.png", "a%3Ab.png", "%2E%2E/index.html",
          "./index.html", "a/%2E/b.png", "a%00b", "/__reader_view__", "%FF", "a/b.png%C3", "%G1",
          "index.html%"}) {
        std::optional<HttpReply> reply = fetch(target(rest));
        ASSERT_TRUE(reply) << rest;
        EXPECT_EQ(reply->status, 400u) << rest;
        EXPECT_EQ(reply->body, "");
    }
    // The whole path is decoded before the token is compared.
    EXPECT_EQ(fetch("/%FF/index.html")->status, 400u);
    // If the path could be decoded, its wrong token would give 403.
    EXPECT_EQ(fetch("/" + std::string(48, '0') + "/%FF")->status, 400u);
}

TEST_F(ServerRequests, SendFilesWithTheirHeadersInOrder) {
    std::optional<HttpReply> reply = fetch(target("index.html"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    // The length is the 12 bytes of "<p>hello</p>", and it comes after the headers shared by all
    // files.
    EXPECT_EQ(reply->headers,
              withHeader(fileHeaders("text/html; charset=utf-8"), "Content-Length", "12"));
    EXPECT_EQ(reply->body, "<p>hello</p>");

    // An ending in capitals still finds its type. A name without an ending, as below, is sent as
    // plain bytes.
    EXPECT_EQ(fetch(target("keepsake.PLUMEXGIFT2"))->header("content-type"),
              "text/javascript; charset=utf-8");
    EXPECT_EQ(fetch(target("README"))->header("content-type"), "application/octet-stream");
}

TEST_F(ServerRequests, ServeSingleByteRanges) {
    const std::string bytes = thousandBytes();
    struct Case {
        std::optional<std::string> range;
        unsigned status;
        std::optional<std::string> contentRange;
        // Start and length pick the expected body out of the thousand bytes; a refused range
        // expects none, hence 0 and 0.
        std::size_t start;
        std::size_t length;
    };
    const Case cases[] = {
        {std::nullopt, 200, std::nullopt, 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-99999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-99999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=99999999999999999999-", 416, "bytes */1000", 0, 0},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5-4", 416, "bytes */1000", 0, 0},
        {"bytes=-", 416, "bytes */1000", 0, 0},
        {"bytes=0-1,5-6", 416, "bytes */1000", 0, 0},
        {"Bytes=0-1", 416, "bytes */1000", 0, 0},
        {"bytes= 0-1", 416, "bytes */1000", 0, 0},
    };
    for (const Case& test : cases) {
        std::vector<std::string> headers;
        // Without a range no header line is sent at all, which is not the same as an empty one.
        if (test.range) headers.push_back("Range: " + *test.range);
        std::optional<HttpReply> reply = fetch("GET", target("media/a.mp4"), headers);
        std::string name = test.range.value_or("(none)");
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->status, test.status) << name;
        Headers expected = fileHeaders("video/mp4");
        // Content-Range has to come before Content-Length, as the lists are compared in order. A
        // refusal carries it too, with "*" for the range and the full size.
        if (test.contentRange) expected.emplace_back("Content-Range", *test.contentRange);
        expected.emplace_back("Content-Length", std::to_string(test.length));
        EXPECT_EQ(reply->headers, expected) << name;
        EXPECT_EQ(reply->body, bytes.substr(test.start, test.length)) << name;
    }
    // Two Range lines make two ranges.
    std::optional<HttpReply> doubled =
        fetch("GET", target("media/a.mp4"), {"Range: bytes=0-1", "Range: bytes=2-3"});
    // Each of the two lines would be valid alone.
    EXPECT_EQ(doubled->status, 416u);
}

TEST_F(ServerRequests, AnswerForAnEmptyFileWithoutBodyOrRange) {
    std::optional<HttpReply> whole = fetch(target("empty.bin"));
    EXPECT_EQ(whole->status, 200u);
    EXPECT_EQ(whole->header("Content-Length"), "0");
    EXPECT_EQ(whole->body, "");
    // Asks for the first byte, which an empty file does not have, so even the smallest range is
    // refused.
    std::optional<HttpReply> range = fetch("GET", target("empty.bin"), {"Range: bytes=0-0"});
    EXPECT_EQ(range->status, 416u);
    EXPECT_EQ(range->header("Content-Range"), "bytes */0");
}

TEST_F(ServerRequests, AnswerHeadLikeGetWithoutABody) {
    // One connection carries all the HEAD requests. A stray byte of a body would be taken for the
    // start of the next answer and spoil it.
    HttpTestClient client(port);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {target("media/a.mp4"), {}},
        {target("media/a.mp4"), {"Range: bytes=10-19"}},
        {target("media/a.mp4"), {"Range: bytes=2000-"}},
        {target("__reader_view__?file=media%2Fa.mp4"), {}},
        {target("missing.png"), {}},
    };
    for (const auto& [target, headers] : cases) {
        std::optional<HttpReply> get = fetch("GET", target, headers);
        client.send(httpRequest("HEAD", target, host(), headers));
        // The client has to be told that this answers a HEAD, or it would wait for the bytes that
        // Content-Length announces.
        std::optional<HttpReply> head = client.receive(true);
        ASSERT_TRUE(get && head) << target;
        EXPECT_EQ(head->status, get->status) << target;
        // Includes Content-Length, which gives the size GET would send although nothing follows.
        EXPECT_EQ(head->headers, get->headers) << target;
        EXPECT_EQ(head->body, "");
    }
    // Nothing of a body was sent: the same connection answers the next request cleanly.
    client.send(httpRequest("GET", target("index.html"), host()));
    EXPECT_EQ(client.receive()->body, "<p>hello</p>");
}

TEST_F(ServerRequests, ShowPicturesVideosAndSoundInTheViewerPage) {
    std::optional<HttpReply> reply = fetch(target("__reader_view__?file=media%2Fa.mp4"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    std::string url = server->documentUrl("media/a.mp4");
    std::string escaped;
    // Inside the attribute each slash is written as a character reference. The other characters of
    // this URL stay as they are.
    for (char c : url) escaped += c == '/' ? std::string("&#47;") : std::string(1, c);
    // The page is compared byte for byte, so a change to its markup or style has to be repeated
    // here.
    const std::string head =
        R"(<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><style>html,body{margin:0;width:100%;height:100%;background:#06121c}body{display:flex;align-items:center;justify-content:center}img,video{max-width:100%;max-height:100%;object-fit:contain}audio{width:min(90%,600px)}</style></head><body>)";
    const std::string page = head + R"(<video src=")" + escaped +
                             R"(" controls playsinline preload="metadata"></video></body></html>)";
    EXPECT_EQ(reply->body, page);
    // The viewer page has a narrower policy than the keepsake's files: no scripts, and pictures
    // and media from this server only. It does not offer byte ranges.
    EXPECT_EQ(reply->headers,
              (Headers{{"Content-Type", "text/html; charset=utf-8"},
                       {"Content-Security-Policy",
                        "default-src 'none'; img-src 'self'; media-src 'self'; style-src "
                        "'unsafe-inline'"},
                       {"Cache-Control", "no-store"},
                       {"Content-Length", std::to_string(page.size())}}));

    // A slash after the viewer's name makes no difference, and neither does an unescaped slash in
    // the query below.
    EXPECT_EQ(fetch(target("__reader_view__/?file=media%2Fa.mp4"))->body, page);
    std::string picture = fetch(target("__reader_view__?file=a/b.png"))->body;
    EXPECT_NE(picture.find("<img src=\""), std::string::npos) << picture;
    std::string sound = fetch(target("__reader_view__?file=media%2Fsong.mp3"))->body;
    EXPECT_NE(sound.find("<audio src=\""), std::string::npos) << sound;
    std::string player = server->playerUrl("media/first dance.mp4");
    std::string dance = fetch(player.substr(player.find('/', 7)))->body;
    EXPECT_NE(dance.find("first%20dance.mp4"), std::string::npos) << dance;
}

TEST_F(ServerRequests, ShowOnlyListedMediaDocumentsInTheViewerPage) {
    // README can be fetched as a file, yet the viewer answers 404 for it. Names must match
    // exactly, including letter case and without a final slash. A page is known but not shown
    // here, hence 415, and a name that cannot be decoded is 400.
    const std::pair<std::string, unsigned> cases[] = {
        {"__reader_view__", 404},
        {"__reader_view__?other=1", 404},
        {"__reader_view__?file=README", 404},
        {"__reader_view__?file=media/a.mp4/", 404},
        {"__reader_view__?file=Media%2Fa.mp4", 404},
        {"__reader_view__?file=index.html", 415},
        {"__reader_view__?file=media%2Fa%FF.mp4", 400},
    };
    for (const auto& [rest, status] : cases) {
        std::optional<HttpReply> reply = fetch(target(rest));
        ASSERT_TRUE(reply) << rest;
        EXPECT_EQ(reply->status, status) << rest;
        EXPECT_EQ(reply->body, "") << rest;
    }
}

// The entry page of a document whose file went after the keepsake was listed is missing, as a
// page's own file is: the playback screen says so rather than showing an empty viewer.
TEST_F(ServerRequests, AnswerThatADocumentIsMissingWhenItsFileIsGone) {
    namespace fs = std::filesystem;
    // Shows that the viewer page worked before the file went, so the 404 below comes from the
    // removal.
    ASSERT_EQ(fetch(target("__reader_view__?file=media%2Fsong.mp3"))->status, 200u);
    fs::remove(dir / "content/media/song.mp3");
    fs::remove(dir / "content/a/b.png");
    // A folder now has the picture's name: the path exists, but it is not a file that can be sent.
    fs::create_directory(dir / "content/a/b.png");
    for (const char* rest : {"__reader_view__?file=media%2Fsong.mp3", "media/song.mp3",
                             "__reader_view__?file=a%2Fb.png", "a/b.png"}) {
        std::optional<HttpReply> reply = fetch(target(rest));
        ASSERT_TRUE(reply) << rest;
        EXPECT_EQ(reply->status, 404u) << rest;
        EXPECT_EQ(reply->body, "") << rest;
    }
    EXPECT_EQ(fetch(target("__reader_view__?file=media%2Fa.mp4"))->status, 200u);

    // The whole folder moved away while the keepsake was listed, then the keepsake opened.
    fs::rename(dir / "content", dir / "moved");
    // A new server is needed, because the running one would go on using the folder it had already
    // opened.
    server = std::make_unique<LocalReaderServer>(package);
    server->start();
    // The new server has its own port and token. The fixture's copies have to follow before the
    // next request.
    port = test::portOf(*server);
    token = server->token();
    for (const char* rest : {"index.html", "__reader_view__?file=media%2Fa.mp4"}) {
        EXPECT_EQ(fetch(target(rest))->status, 404u) << rest;
    }
}

// The server holds the content folder it was opened on: a folder put in its place meanwhile,
// or a link to somewhere else, is never served.
TEST_F(ServerRequests, ServeTheFolderTheyWereOpenedOnWhateverTakesItsPlace) {
    namespace fs = std::filesystem;
    // Renaming keeps the folder itself, which the running server has open, and frees its name for
    // the link made below.
    fs::rename(dir / "content", dir / "moved");
    fs::create_directories(dir / "elsewhere");
    test::writeFile(dir / "elsewhere" / "index.html", "<p>someone else's</p>");
    fs::create_directory_symlink(dir / "elsewhere", dir / "content");
    // The text comes from the moved folder; the other page would show that the path had been
    // looked up again.
    EXPECT_EQ(fetch(target("index.html"))->body, "<p>hello</p>");
}

TEST_F(ServerRequests, KeepConnectionsAliveAndAnswerPipelinedRequestsInOrder) {
    HttpTestClient client(port);
    // All four requests go out in one piece. The five bytes after the POST belong to it and have
    // to be skipped although the method is refused, or "hello" would be read as the start of the
    // next request.
    client.send(httpRequest("GET", target("index.html"), host()) +
                httpRequest("GET", target("missing"), host()) +
                httpRequest("POST", target("index.html"), host(), {"Content-Length: 5"}) + "hello" +
                httpRequest("GET", target("a/b.png"), host()));
    EXPECT_EQ(client.receive()->body, "<p>hello</p>");
    EXPECT_EQ(client.receive()->status, 404u);
    EXPECT_EQ(client.receive()->status, 405u);
    EXPECT_EQ(client.receive()->body, "picture");
    // Neither the 404 nor the 405 ends the connection.
    EXPECT_FALSE(client.closedByServer());

    client.send(httpRequest("GET", target("index.html"), host(), {"Connection: close"}));
    std::optional<HttpReply> last = client.receive();
    EXPECT_EQ(last->header("Connection"), "close");
    // Zero bytes after the last answer, and then the end of the stream: the server closes as the
    // client asked.
    EXPECT_EQ(client.drainUntilClosed(), 0u);
}

}  // namespace
}  // namespace quorvane
