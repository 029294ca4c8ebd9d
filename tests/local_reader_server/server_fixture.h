#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "local_reader_server/http_test_client.h"
#include "local_reader_server/local_reader_server.h"
#include "support/test_support.h"

namespace quorvane::test {

// The bound port of a started server, read from one of its URLs.
std::uint16_t portOf(const LocalReaderServer& server);

// A keepsake with a few files of every kind, served by a started server.
class ServerFixture : public testing::Test {
protected:
    ServerFixture();

    // "/<token>/" followed by `rest`.
    std::string target(std::string_view rest) const;
    std::string host() const;
    // One request on a connection of its own.
    std::optional<HttpReply> fetch(std::string_view method, std::string_view target,
                                   const std::vector<std::string>& headers = {});
    std::optional<HttpReply> fetch(std::string_view target) { return fetch("GET", target); }

    // 1000 bytes whose every byte differs from its neighbours, so that a wrong range shows.
    static std::string thousandBytes();

    TemporaryDirectory dir;
    std::shared_ptr<const KeepsakePackage> package;
    std::unique_ptr<LocalReaderServer> server;
    // The server's; a test that makes a server of its own sets them.
    std::uint16_t port = 0;
    std::string token;
};

}  // namespace quorvane::test
