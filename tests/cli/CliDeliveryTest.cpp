// Whether a failed call may have reached the gateway: the exit status 4 and
// --json's requestSent for each way a request can fail, each against a
// loopback server that shows the case; and a batch whose reused connection
// is closed after the gateway read the request, which must not send it again.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

using nlohmann::json;

struct DeliveryCase {
    const char* name;
    Reply reply;   // ignored with refused
    bool refused;  // no server: a port nobody listens on
    int exitCode;
    std::string kind;
    bool requestSent;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class Delivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(Delivery, ExitStatusAndRequestSent) {
    const DeliveryCase& c = GetParam();
    LoopbackServer server([&c](const RecordedRequest&) { return c.reply; });
    const std::string url = c.refused
                                ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx"
                                : server.URL();
    const CliResult run = RunCli({"--json", "--max-time", "1", "--endpoint", url, "SendText",
                                  "User=u", "Password=p", "Recipient=+491701"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object["error"]["kind"], c.kind) << object;
    EXPECT_EQ(object["error"]["requestSent"], c.requestSent) << object;
    EXPECT_EQ(server.Requests().size(), c.refused ? 0u : 1u);
}

const DeliveryCase kDeliveryCases[] = {
    // The request went out and nothing usable came back: it may have been carried out.
    {"ReadAndNeverAnswered", {"", Reply::Then::Hang}, false, 4, "transport", true},
    {"ReadAndReset", {"", Reply::Then::Reset}, false, 4, "transport", true},
    {"ReadAndClosed", {"", Reply::Then::Close}, false, 4, "transport", true},
    {"HalfAStatusLine", {"HTTP/1.1 2", Reply::Then::Close}, false, 4, "transport", true},
    {"ProxyLostTheAnswer",
     {LoopbackServer::HttpReply(502, "Bad Gateway", "upstream closed")},
     false,
     4,
     "http",
     true},
    {"GatewayTimeout",
     {LoopbackServer::HttpReply(504, "Gateway Timeout", "")},
     false,
     4,
     "http",
     true},
    // The gateway answered: not carried out, or at least known.
    {"NotFound", {LoopbackServer::HttpReply(404, "Not Found", "")}, false, 1, "http", true},
    {"Unavailable",
     {LoopbackServer::HttpReply(503, "Service Unavailable", "")},
     false,
     1,
     "http",
     true},
    // Nothing of the request was written.
    {"ConnectionRefused", {}, true, 1, "transport", false},
};

INSTANTIATE_TEST_SUITE_P(Cli, Delivery, ::testing::ValuesIn(kDeliveryCases), CaseName);

TEST(CliDelivery, AUsageErrorSentNothing) {
    const CliResult run = RunCli({"--json", "SendTxt"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(json::parse(run.out)["error"]["requestSent"], false) << run.out;
}

// The second request on a kept-alive connection is read whole, then the
// connection ends without an answer (FIN or RST). The batch must report it
// as may-have-been-sent and never send it a second time on a fresh
// connection. Passes once the transport refuses libcurl's silent resend.
class ReusedConnectionEnds : public ::testing::TestWithParam<Reply::Then> {};

TEST_P(ReusedConnectionEnds, TheBatchSendsTheLineOnce) {
    std::atomic<int> seen = 0;
    LoopbackServer server([&](const RecordedRequest&) {
        if (++seen == 2) return Reply{"", GetParam()};
        return Reply{ResultReply("QueryBalance", "1.00"), Reply::Then::KeepAlive};
    });
    std::string input;
    for (int i = 0; i < 3; ++i) {
        input += R"({"operation":"QueryBalance","params":{"User":"u","Password":"p"}})"
                 "\n";
    }
    const CliResult run = RunCli({"--endpoint", server.URL(), "--batch", "-"}, input);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(server.Requests().size(), 2u) << "the second line was sent again";
    EXPECT_NE(run.err.find("batch stopped at its first failure, line 2; 2 calls sent"),
              std::string::npos)
        << run.err;
}

// One call answered with a 401 on a kept-alive connection: the authorised
// request is read whole and the connection ends without an answer. The
// authorised SendText reaches the gateway once, and the call says it may
// have been sent.
TEST_P(ReusedConnectionEnds, TheAuthorisedCallAfterA401IsSentOnce) {
    std::atomic<int> authorised = 0;
    LoopbackServer server([&](const RecordedRequest& r) {
        if (r.Header("authorization").empty()) {
            return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "<html>401</html>",
                                                   "WWW-Authenticate: Basic realm=\"Korvane\"\r\n"),
                         Reply::Then::KeepAlive};
        }
        ++authorised;
        return Reply{"", GetParam()};
    });
    const TempFile password("geheim\n");
    const CliResult run = RunCli({"--json", "--endpoint", server.URL(), "--http-user", "anna",
                                  "--http-password-file", password.Path(), "SendText", "User=u",
                                  "Password=p", "Recipient=+491701", "SMSText=Hallo"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(authorised, 1) << "the authorised SendText was sent again";
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(json::parse(run.out)["error"]["requestSent"], true) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, ReusedConnectionEnds,
                         ::testing::Values(Reply::Then::Close, Reply::Then::Reset),
                         [](const auto& info) {
                             return info.param == Reply::Then::Close ? "Fin" : "Rst";
                         });

}  // namespace
}  // namespace korvane::test
