// The transport's credentials: prompts on 401 (server) and 407 (proxy),
// given credentials, a challenge followed by a reset, and credentials in the
// endpoint URL that never reach a message or a prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "service/http/MaskedURL.h"
#include "service/soap/HTTPRIO.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/TransportTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TlsServer.h"

namespace {

using korvane::test::CallSendText;
using korvane::test::ClosedPort;
using korvane::test::ExpectTransportError;
using korvane::test::kOkBody;
using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;
using korvane::test::SendTextAction;
using namespace std::chrono_literals;

// Credential prompts on 401 (server) and 407 (HTTP proxy).
class Credentials : public korvane::test::LoopbackTest {
  protected:
    // Answers 401 until a request carries anna:geheim.
    static Reply Guarded(const RecordedRequest& r) {
        if (r.Header("authorization") == "Basic YW5uYTpnZWhlaW0=") {
            return {LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive};
        }
        return {LoopbackServer::HttpReply(401, "Unauthorized", "<html>401</html>",
                                          "WWW-Authenticate: Basic realm=\"Korvane\"\r\n"),
                Reply::Then::KeepAlive};
    }
};

TEST_F(Credentials, Status401WithoutPromptIsAStatusError) {
    LoopbackServer server(Guarded);
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    try {
        CallSendText(*proxy);
        FAIL() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.what(), "Unauthorized (401) - '" + server.URL() + "'");
        EXPECT_EQ(e.Status(), 401);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Credentials, PromptedCredentialsResendTheSameRequest) {
    LoopbackServer server(Guarded);
    std::vector<korvane::AuthChallenge> asked;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), [&](const korvane::AuthChallenge& c) {
            asked.push_back(c);
            return std::optional<korvane::Credentials>({"anna", "geheim"});
        });
    EXPECT_EQ(CallSendText(*proxy), "angenommen");

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].status, 401);
    EXPECT_EQ(asked[0].url, server.URL());
    EXPECT_EQ(asked[0].realm, "Korvane");
    EXPECT_EQ(asked[0].proxy, "");
    EXPECT_FALSE(asked[0].failedBefore);
    auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().Header("authorization"), "");
    EXPECT_EQ(requests.back().Header("authorization"), "Basic YW5uYTpnZWhlaW0=");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/send.asmx");
        EXPECT_EQ(r.Header("soapaction"), requests.front().Header("soapaction"));
        EXPECT_EQ(r.body, requests.front().body);
    }
}

TEST_F(Credentials, CancelledPromptEndsSilently) {
    LoopbackServer server(Guarded);
    int asked = 0;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), [&](const korvane::AuthChallenge&) {
            ++asked;
            return std::optional<korvane::Credentials>();
        });
    EXPECT_THROW(CallSendText(*proxy), korvane::EAbort);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Credentials, WrongCredentialsAskAgainUntilCancelled) {
    LoopbackServer server(Guarded);
    int asked = 0;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), [&](const korvane::AuthChallenge&) {
            return ++asked < 3 ? std::optional<korvane::Credentials>({"anna", "falsch"})
                               : std::nullopt;
        });
    EXPECT_THROW(CallSendText(*proxy), korvane::EAbort);
    EXPECT_EQ(asked, 3);
    auto requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.back().Header("authorization"), "Basic YW5uYTpmYWxzY2g=");
}

TEST_F(Credentials, PromptIsNotAskedWhenNoAuthenticationIsDemanded) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    int asked = 0;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), [&](const korvane::AuthChallenge&) {
            ++asked;
            return std::optional<korvane::Credentials>();
        });
    EXPECT_EQ(CallSendText(*proxy), "ok");
    EXPECT_EQ(asked, 0);
}

// A whole 401 or 407 head after which the connection is reset, as a proxy
// does that refuses without reading the body, is that status: the prompt is
// asked and the request sent again.
struct ResetChallenge {
    const char* name;
    int status;
    const char* challengeHeader;    // in the refusing head
    const char* credentialsHeader;  // lower-case, in the accepted request
    const char* proxyVariable;      // "" for the server's own 401
    friend void PrintTo(const ResetChallenge& c, std::ostream* os) { *os << c.name; }
};

class ChallengeThenReset : public korvane::test::LoopbackTest,
                           public ::testing::WithParamInterface<ResetChallenge> {
  protected:
    void TearDown() override { korvane::test::UnsetProxyEnvironment(); }
};

TEST_P(ChallengeThenReset, CountsAsTheStatus) {
    const ResetChallenge& c = GetParam();
    LoopbackServer server([&](const RecordedRequest& r) {
        if (r.Header(c.credentialsHeader) == "Basic YW5uYTpnZWhlaW0=") {
            return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive};
        }
        return Reply{"HTTP/1.1 " + std::to_string(c.status) + " Refused\r\n" + c.challengeHeader +
                         ": Basic realm=\"Korvane\"\r\n" + "Content-Length: 1000\r\n\r\n",
                     Reply::Then::Reset};
    });
    std::string url = server.URL();
    if (*c.proxyVariable) {
        ::setenv(c.proxyVariable, server.URL("").c_str(), 1);
        url = "http://127.0.0.2:9/send.asmx";
    }

    auto unprompted = NS_send::CreateSendSoapProxy(false, url);
    try {
        CallSendText(*unprompted);
        ADD_FAILURE() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), c.status);
    }

    std::vector<korvane::AuthChallenge> asked;
    auto proxy = NS_send::CreateSendSoapProxy(false, url, [&](const korvane::AuthChallenge& ch) {
        asked.push_back(ch);
        return std::optional<korvane::Credentials>({"anna", "geheim"});
    });
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].status, c.status);
    EXPECT_EQ(asked[0].realm, "Korvane");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ChallengeThenReset,
                         ::testing::Values(ResetChallenge{"Server401", 401, "WWW-Authenticate",
                                                          "authorization", ""},
                                           ResetChallenge{"Proxy407", 407, "Proxy-Authenticate",
                                                          "proxy-authorization", "http_proxy"}),
                         korvane::test::CaseName);

// Credentials in the endpoint URL go to the server, never into a message or
// prompt.
TEST_F(Credentials, EndpointCredentialsAreMaskedInMessagesAndPrompts) {
    LoopbackServer server([](const RecordedRequest& r) {
        if (r.target == "/missing") return Reply{LoopbackServer::HttpReply(404, "Not Found", "")};
        return Guarded(r);
    });
    const std::string port = std::to_string(server.Port());
    const std::string masked = "http://***@127.0.0.1:" + port;
    auto messageOf = [](const auto& call) -> std::string {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };

    auto missing =
        NS_send::CreateSendSoapProxy(false, "http://anna:Secret@127.0.0.1:" + port + "/missing");
    EXPECT_EQ(messageOf([&] { CallSendText(*missing); }),
              "Not Found (404) - '" + masked + "/missing'");

    std::string promptedURL;
    auto guarded =
        NS_send::CreateSendSoapProxy(false, "http://anna:Secret@127.0.0.1:" + port + "/send.asmx",
                                     [&](const korvane::AuthChallenge& c) {
                                         promptedURL = c.url;
                                         return std::optional<korvane::Credentials>();
                                     });
    EXPECT_THROW(CallSendText(*guarded), korvane::EAbort);
    EXPECT_EQ(promptedURL, masked + "/send.asmx");

    const std::string closed = "http://anna:Secret@127.0.0.1:" + std::to_string(ClosedPort());
    auto refused = NS_send::CreateSendSoapProxy(false, closed + "/send.asmx");
    const std::string refusedMessage = messageOf([&] { CallSendText(*refused); });
    EXPECT_NE(refusedMessage.find(" - URL:http://***@127.0.0.1:"), std::string::npos)
        << refusedMessage;
    EXPECT_EQ(refusedMessage.find("Secret"), std::string::npos) << refusedMessage;

    EXPECT_EQ(
        messageOf([] { NS_send::CreateSendSoapProxy(false, "ftp://anna:Secret@127.0.0.1/"); }),
        "Ungültige URL 'ftp://***@127.0.0.1/' - unterstützt nur Schemata 'http' und 'https'");
}

}  // namespace
