// The HTTP daemon alone, in process, on 127.0.0.1: what it answers at once
// and its deadlines from the first connection on.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/sandbox/RawHttp.h"
#include "tools/sandbox/http/HttpDaemon.h"

namespace korvane::test {
namespace {

using namespace korvane::sandbox;

HttpDaemonSettings Settings() {
    HttpDaemonSettings settings;
    settings.threads = 1;
    settings.handle = [](const HttpRequest&) {
        HttpOutcome outcome;
        outcome.response = {200, "text/plain", "ok\n", {}};
        return outcome;
    };
    settings.refuseTooLarge = [](const HttpRequest&) { return HttpResponse{413, "", "", {}}; };
    return settings;
}

// A request line with hundreds of query parameters: libmicrohttpd spent its
// connection buffer on them and answered nothing until the head deadline.
TEST(SandboxHttpDaemonTest, HundredsOfQueryParametersAreRefusedAtOnce) {
    HttpDaemon daemon(Settings());
    const int port = daemon.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::jthread serving([&] { daemon.Serve(); });
    std::string query;
    for (int i = 0; i < 500; ++i)
        query += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
    const RawReply refused =
        Exchange(port, "GET /api/v1/messages?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(refused.status, 414) << refused.head;
    const RawReply taken =
        Exchange(port, "GET /?a=1&b=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(taken.status, 200);
    daemon.Stop();
}

// A request head that never ends is cut off after headTimeout, also on a
// daemon that had no connection before: the deadline check slept until the
// next event-stream ping (15 s by default, 14 s over the 10 s promised).
TEST(SandboxHttpDaemonTest, AHeadThatNeverEndsIsCutOffOnTheFirstConnection) {
    HttpDaemonSettings settings = Settings();
    settings.headTimeout = std::chrono::seconds(1);
    settings.idleTimeout = std::chrono::seconds(3600);
    settings.streamPing = std::chrono::seconds(3600);
    HttpDaemon daemon(settings);
    const int port = daemon.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::jthread serving([&] { daemon.Serve(); });

    const UniqueFd fd = Connect(port);  // reads give up after the hang guard
    ASSERT_TRUE(SendAll(fd.Get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    char byte;
    const ssize_t n = recv(fd.Get(), &byte, 1, 0);
    const int error = errno;
    EXPECT_TRUE(n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK))
        << "the connection was still open when the read gave up";
    daemon.Stop();
}

}  // namespace
}  // namespace korvane::test
