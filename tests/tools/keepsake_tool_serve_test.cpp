/*
 * Starts the tool's `serve` command as a child process, reads the URL it prints, fetches that page
 * over HTTP and then checks how the process ends. ServeProcess owns the child and its two pipes; a
 * test reads the first line, fetches, asks for the stop and waits, in that order. The server is
 * expected to run until its input closes or SIGINT or SIGTERM arrives, and to exit 0 in each case.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "local_reader_server/http_test_client.h"
#include "support/test_support.h"

namespace quorvane {
namespace {

using test::writeFile;

// `keepsake-tool serve` running with pipes for its standard input and output.
class ServeProcess {
public:
    ServeProcess(const std::string& keepsake, const std::string& document) {
        std::vector<std::string> arguments = {KEEPSAKE_TOOL, "serve", keepsake, document};
        // These pointers lead into `arguments`, which must stay alive and unchanged until the
        // spawn returns. The list ends with a null, as exec requires.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        bool spawned =
            g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                     nullptr, nullptr, &pid_, &in_, &out_, nullptr, &error);
        if (!spawned) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    // Kills a child that is still running, so that a failed test leaves no server behind. After
    // waitForExit has collected it, pid_ is -1 and nothing is signalled.
    ~ServeProcess() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The first line of standard output, without its line break.
    std::string firstLine() {
        std::string line;
        char c = 0;
        // Reads one byte at a time, so nothing after the line break is consumed. Each byte may
        // take 30 seconds; on a timeout, an error or the end of output, what has been read so far
        // is returned.
        while (line.size() < 4096) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
            line.push_back(c);
        }
        return line;
    }

    void closeInput() {
        ::close(in_);
        // Keeps the destructor from closing the same number again, which might by then belong to
        // another file.
        in_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }

    // The exit status, or -1 when it did not exit normally within a generous bound.
    int waitForExit() {
        // 3000 tries with 10 ms between them, about 30 seconds.
        for (int tries = 0; tries < 3000; ++tries) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Once collected, the process id may be reused, so it is forgotten.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            g_usleep(10'000);
        }
        ADD_FAILURE() << "keepsake-tool serve did not exit";
        return -1;
    }

private:
    GPid pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

class KeepsakeToolServe : public testing::Test {
protected:
    // One name has a space and a folder, to see how the URL encodes them.
    KeepsakeToolServe() {
        writeFile(dir / "keepsake/package.json",
                  R"({"version":1,"title":"t","documents":["index.html","media/a b.mp4"]})");
        writeFile(dir / "keepsake/content/index.html", "<p>hello</p>");
        writeFile(dir / "keepsake/content/media/a b.mp4", "video");
    }

    // Fetches `url` from the server the tool printed it for.
    std::optional<test::HttpReply> fetch(const std::string& url) {
        constexpr std::string_view prefix = "http://127.0.0.1:";
        EXPECT_TRUE(url.starts_with(prefix)) << url;
        std::size_t slash = url.find('/', prefix.size());
        std::string port = url.substr(prefix.size(), slash - prefix.size());
        test::HttpTestClient client(static_cast<std::uint16_t>(std::stoi(port)));
        client.send(test::httpRequest("GET", url.substr(slash), "127.0.0.1:" + port));
        return client.receive();
    }

    test::TemporaryDirectory dir;
};

TEST_F(KeepsakeToolServe, ServesUntilStandardInputEnds) {
    ServeProcess serve((dir / "keepsake").string(), "index.html");
    std::string url = serve.firstLine();
    std::optional<test::HttpReply> reply = fetch(url);
    ASSERT_TRUE(reply) << url;
    EXPECT_EQ(reply->body, "<p>hello</p>");
    // No signal is sent, so the end of input alone must stop the server.
    serve.closeInput();
    EXPECT_EQ(serve.waitForExit(), 0);
}

TEST_F(KeepsakeToolServe, StopsOnSigintOrSigterm) {
    for (int number : {SIGINT, SIGTERM}) {
        ServeProcess serve((dir / "keepsake").string(), "media/a b.mp4");
        std::string url = serve.firstLine();
        // The document goes into the query form-encoded: the slash as %2F, the space as a plus
        // sign.
        EXPECT_NE(url.find("/__reader_view__?file=media%2Fa+b.mp4"), std::string::npos) << url;
        std::optional<test::HttpReply> reply = fetch(url);
        ASSERT_TRUE(reply) << url;
        EXPECT_EQ(reply->status, 200u);
        // Input is still open here, so the signal is what ends the server. Dying from it would
        // give -1; the 0 shows an orderly exit.
        serve.signal(number);
        EXPECT_EQ(serve.waitForExit(), 0) << number;
    }
}

TEST_F(KeepsakeToolServe, AKeepsakeThatCannotBeReadFails) {
    test::ProgramRun run =
        test::runProgram({KEEPSAKE_TOOL, "serve", (dir / "missing").string(), "index.html"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("package.json"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvane
