// The transport sends a request at most once on its own. A kept-alive
// connection that the server closes or resets after reading a request whole,
// before any answer, leaves the request delivered as far as anyone can tell:
// the call fails as a transport error that may have been sent, and nothing
// goes out again. A resend that an answer asks for (a 401 challenge answered
// with credentials, libcurl's own Digest round) still happens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/TransportTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/UniqueFd.h"

namespace {

using korvane::test::CallSendText;
using korvane::test::kOkBody;
using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;
using korvane::test::TransportFailureOf;
using korvane::test::UniqueFd;
using namespace std::chrono_literals;

Reply Ok() { return {LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive}; }

Reply Challenge(std::string_view scheme) {
    return {LoopbackServer::HttpReply(
                401, "Unauthorized", "<html>401</html>",
                "WWW-Authenticate: " + std::string(scheme) + " realm=\"Korvane\"" +
                    (scheme == "Digest" ? ", nonce=\"abc\", qop=\"auth\"" : "") + "\r\n"),
            Reply::Then::KeepAlive};
}

// Expects the call to fail as a transport error after its request went out.
void ExpectMaySentFailure(NS_send::SendSoap& proxy) {
    try {
        const std::string result = CallSendText(proxy);
        ADD_FAILURE() << "no error, result '" << result << "'";
    } catch (const korvane::EAnswerTooLarge& e) {
        ADD_FAILURE() << "size cap: " << e.what();
    } catch (const korvane::ETransportError& e) {
        EXPECT_TRUE(e.RequestSent()) << e.what();
        EXPECT_EQ(e.Failure(), korvane::TransportFailure::Other) << e.what();
    }
}

struct DyingConnection {
    const char* name;
    Reply::Then then;  // how the server ends the connection after reading the request
    friend void PrintTo(const DyingConnection& c, std::ostream* os) { *os << c.name; }
};

class NoResend : public korvane::test::LoopbackTest,
                 public ::testing::WithParamInterface<DyingConnection> {};

// The first call is answered on a kept-alive connection; the second call's
// request is read whole and the connection ends without an answer.
TEST_P(NoResend, RequestReadOnAReusedConnectionIsNotSentAgain) {
    const Reply::Then then = GetParam().then;
    std::atomic<int> received = 0;
    LoopbackServer server([&](const RecordedRequest&) {
        return ++received == 2 ? Reply{"", then} : Ok();
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    ExpectMaySentFailure(*proxy);
    EXPECT_EQ(server.Requests().size(), 2u) << "the second request was sent again";

    // The proxy works on: the next call gets a connection of its own.
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    EXPECT_EQ(server.Requests().size(), 3u);
}

// After a 401 on a kept-alive connection the authorised request is sent once,
// whether the credentials come from a prompt or from the options.
TEST_P(NoResend, AuthorisedRequestAfterA401IsNotSentAgain) {
    const Reply::Then then = GetParam().then;
    for (const bool prompted : {true, false}) {
        SCOPED_TRACE(prompted ? "prompted" : "given");
        std::atomic<int> authorised = 0;
        LoopbackServer server([&](const RecordedRequest& r) {
            if (r.Header("authorization").empty()) return Challenge("Basic");
            return ++authorised == 1 ? Reply{"", then} : Ok();
        });
        korvane::TransportOptions options;
        if (prompted) {
            options.prompt = [](const korvane::AuthChallenge&) {
                return std::optional<korvane::Credentials>({"anna", "geheim"});
            };
        } else {
            options.serverCredentials = korvane::Credentials{"anna", "geheim"};
        }
        auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), std::move(options));
        ExpectMaySentFailure(*proxy);
        EXPECT_EQ(authorised, 1) << "the authorised request was sent again";
        EXPECT_EQ(server.Requests().size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, NoResend,
                         ::testing::Values(DyingConnection{"Closed", Reply::Then::Close},
                                           DyingConnection{"Reset", Reply::Then::Reset}),
                         korvane::test::CaseName);

// libcurl answers a Digest challenge itself, sending the request again on
// the same connection within one exchange: a resend an answer asked for.
TEST(ResendAskedFor, DigestChallengeIsAnsweredWithinTheExchange) {
    LoopbackServer server([](const RecordedRequest& r) {
        return r.Header("authorization").starts_with("Digest ") ? Ok() : Challenge("Digest");
    });
    auto proxy = NS_send::CreateSendSoapProxy(
        false, server.URL(), {.serverCredentials = korvane::Credentials{"a", "b"}});
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().Header("authorization").starts_with("Digest username=\"a\""));
    EXPECT_EQ(server.Connections(), 1);
}

// A listening socket on 127.0.0.1 whose accept queue is full and never
// served: a further connect gets no answer to its SYN and hangs.
class FullBacklog {
  public:
    FullBacklog() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_.Get(), generic, length) != 0 || ::listen(listener_.Get(), 0) != 0 ||
            ::getsockname(listener_.Get(), generic, &length) != 0)
            throw std::runtime_error("FullBacklog: no listening socket");
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            (void)::connect(client.Get(), generic, length);
            fillers_.push_back(std::move(client));
        }
    }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/send.asmx"; }

  private:
    UniqueFd listener_;
    std::vector<UniqueFd> fillers_;
    int port_ = 0;
};

// Whether a failed call's request may have reached the server: false only
// when it certainly did not leave (the connection never stood).
TEST(RequestSent, IsFalseOnlyWhenTheRequestCannotHaveLeft) {
    using F = korvane::TransportFailure;
    const FullBacklog backlog;
    EXPECT_EQ(TransportFailureOf(backlog.URL(), {.connectTimeout = 200ms}),
              std::pair(F::Connect, false));

    LoopbackServer resetting([](const RecordedRequest&) { return Reply{"", Reply::Then::Reset}; });
    EXPECT_EQ(TransportFailureOf(resetting.URL(), {}), std::pair(F::Other, true));
    LoopbackServer silent([](const RecordedRequest&) { return Reply{"", Reply::Then::Hang}; });
    EXPECT_EQ(TransportFailureOf(silent.URL(), {.receiveTimeout = 5s, .exchangeDeadline = 300ms}),
              std::pair(F::ExchangeDeadline, true));
}

}  // namespace
