// korvane-sandbox under crowds: more than a thousand idle sockets and event
// streams leave a SOAP request and an API read answered; event streams
// beyond the cap get 503, and a stream's slot comes free when its client
// leaves, not at the next ping; a request head that trickles in is cut off;
// an endless body over the cap gets its 413 while the client still sends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"

namespace korvane::test {
namespace {

using Clock = std::chrono::steady_clock;

class SandboxCrowdTest : public SandboxFixture {
  protected:
    void SetUp() override {
        // The test's own crowd needs more than the usual 1024 descriptors.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1400) GTEST_SKIP() << "the open-file limit is " << limit.rlim_cur;
        SandboxFixture::SetUp();
    }

    // Opens an event stream and reads its status line.
    int OpenStream(UniqueFd& fd) {
        fd = Connect(sandbox_->Port());
        SendAll(fd.Get(), "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        char status[13] = {};
        std::size_t got = 0;
        while (got < 12) {
            const ssize_t n = recv(fd.Get(), status + got, 12 - got, 0);
            if (n <= 0) return 0;
            got += static_cast<std::size_t>(n);
        }
        return std::atoi(status + 9);
    }
};

// True when the server closes the connection before the deadline.
bool ClosedBy(int fd, Clock::time_point deadline) {
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) continue;
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

TEST_F(SandboxCrowdTest, AThousandIdleSocketsAndStreamsLeaveRequestsAnswered) {
    std::vector<UniqueFd> streams(300);
    int open = 0, refused = 0;
    for (auto& fd : streams) {
        const int status = OpenStream(fd);
        open += status == 200;
        refused += status == 503;
    }
    EXPECT_EQ(open, 256);
    EXPECT_EQ(refused, 44);
    std::vector<UniqueFd> idle;
    idle.reserve(1100);
    for (int i = 0; i < 1100; ++i) idle.push_back(Connect(sandbox_->Port()));

    EXPECT_EQ(proxy_->QueryBalance(kUser, kPassword), "100.00");
    EXPECT_EQ(Get(sandbox_->Port(), "/api/v1/account").status, 200);

    // Streams whose clients leave free their slots at once.
    for (auto& fd : streams) fd.Reset();
    const auto deadline = Clock::now() + std::chrono::seconds(5);  // the ping is 15 s apart
    UniqueFd again;
    int status = 0;
    while ((status = OpenStream(again)) != 200 && Clock::now() < deadline) {
    }
    EXPECT_EQ(status, 200);
}

TEST_F(SandboxCrowdTest, AHeadThatTricklesInIsCutOff) {
    const UniqueFd fd = Connect(sandbox_->Port());
    ASSERT_TRUE(SendAll(fd.Get(), "GET /api/v1/account HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    // A header line every half second keeps the connection busy, never idle.
    const auto started = Clock::now();
    std::atomic<bool> closed = false;
    std::jthread dripping([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() && !closed; ++i) {
            if (!SendAll(fd.Get(), "X-Slow-" + std::to_string(i) + ": 1\r\n")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    closed = ClosedBy(fd.Get(), started + std::chrono::seconds(25));
    EXPECT_TRUE(closed) << "a head that never ends held its connection";
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(9));
}

TEST_F(SandboxCrowdTest, AnEndlessChunkedBodyGetsItsRefusalWhileStillSending) {
    const UniqueFd fd = Connect(sandbox_->Port());
    ASSERT_TRUE(SendAll(fd.Get(),
                        "POST /api/v1/account HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::atomic<bool> stop = false;
    std::jthread sending([&] {
        const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
        while (!stop && SendAll(fd.Get(), chunk)) {
        }
    });
    const RawReply reply = ReadReply(fd.Get());
    stop = true;
    EXPECT_EQ(reply.status, 413);
    EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos) << reply.head;
    EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
    EXPECT_EQ(Get(sandbox_->Port(), "/api/v1/account").status, 200);
}

}  // namespace
}  // namespace korvane::test
