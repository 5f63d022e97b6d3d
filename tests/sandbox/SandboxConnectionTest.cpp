// korvane-sandbox's connections: a client that half-closes after its
// request still gets the answer; clients that stay idle, drip their request
// a byte at a time or send garbage hold nothing a valid request needs; and
// SIGTERM ends the sandbox whatever its clients are doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"

namespace korvane::test {
namespace {

// A whole QueryBalance request, kept alive (no Connection: close).
std::string QueryBalanceRequest(std::string_view target = "/send.asmx") {
    const std::string body =
        RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", kPassword));
    return "POST " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "SOAPAction: " +
           QuotedActionOf("QueryBalance") + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Connections that misbehave for as long as this lives: some idle, some
// dripping an endless header one byte at a time, some sending bytes that are
// no HTTP.
class BadClients {
  public:
    BadClients(int port, int idle, int dripping, int garbage) {
        for (int i = 0; i < idle; ++i) idle_.push_back(Connect(port));
        for (int i = 0; i < dripping; ++i) {
            dripping_.push_back(Connect(port));
            SendAll(dripping_.back().Get(), "POST /send.asmx HTTP/1.1\r\nX-Slow: ");
        }
        for (int i = 0; i < garbage; ++i) {
            garbage_.push_back(Connect(port));
            // The start of a TLS hello, then a line end.
            constexpr char kHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n";
            SendAll(garbage_.back().Get(), std::string_view(kHello, sizeof kHello - 1));
        }
        dripper_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                for (const UniqueFd& fd : dripping_) SendAll(fd.Get(), "a");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }

    const std::vector<UniqueFd>& Garbage() const { return garbage_; }

  private:
    std::vector<UniqueFd> idle_, dripping_, garbage_;
    std::jthread dripper_;  // last: stops before the connections close
};

using SandboxConnectionTest = SandboxFixture;

TEST_F(SandboxConnectionTest, AHalfClosedRequestGetsItsAnswer) {
    // A race in the server: one try proves little.
    for (int i = 0; i < 100; ++i) {
        const UniqueFd fd = Connect(sandbox_->Port());
        ASSERT_TRUE(SendAll(fd.Get(), QueryBalanceRequest()));
        shutdown(fd.Get(), SHUT_WR);
        const RawReply reply = ReadReply(fd.Get());
        ASSERT_EQ(reply.status, 200) << "try " << i << ": " << reply.head;
        ASSERT_NE(reply.body.find("<QueryBalanceResult>100.00</QueryBalanceResult>"),
                  std::string::npos);
    }
}

TEST_F(SandboxConnectionTest, IdleSlowAndGarbageConnectionsHoldNothing) {
    const BadClients clients(sandbox_->Port(), 70, 70, 60);
    // Answered while all of them are still there.
    EXPECT_EQ(JobIdOf(SendText("+49 170 1", "trotz allem")), 1001);
    EXPECT_EQ(proxy_->QueryBalance(kUser, kPassword), "99.91");
    // Garbage gets no answer, and its connection is closed, not kept.
    for (const UniqueFd& fd : clients.Garbage()) {
        EXPECT_EQ(ReadReply(fd.Get()).status, 0);
    }
}

TEST(SandboxConnectionStopTest, SigtermEndsItWhateverTheClientsDo) {
    SandboxProcess sandbox;
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    const BadClients clients(sandbox.Port(), 50, 100, 10);
    // One request whose body never comes.
    const UniqueFd halfBody = Connect(sandbox.Port());
    SendAll(halfBody.Get(), QueryBalanceRequest().substr(0, 200));
    ASSERT_EQ(Get(sandbox.Port(), "/").status, 200);

    sandbox.Signal(SIGTERM);
    const bool stopped = sandbox.WaitForOutput("korvane-sandbox stopped\n");
    EXPECT_TRUE(stopped) << "still serving its clients: " << sandbox.Output();
    EXPECT_EQ(sandbox.Stop(stopped ? SIGTERM : SIGKILL), 0);
}

}  // namespace
}  // namespace korvane::test
