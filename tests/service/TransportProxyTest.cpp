// The transport's proxy rules: the system's proxy variables, none, and a
// proxy of the options' own, with a loopback server playing the proxy.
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

// A proxy that answers 407 until the request carries proxy:pw.
Reply ProxyAskingForCredentials(const RecordedRequest& r) {
    if (r.Header("proxy-authorization") == "Basic cHJveHk6cHc=") {
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive};
    }
    return Reply{LoopbackServer::HttpReply(407, "Proxy Authentication Required", "",
                                           "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"),
                 Reply::Then::KeepAlive};
}

// The system's proxy settings (libcurl's proxy variables) apply: the loopback
// server plays the HTTP proxy and sees absolute-form request targets.
class SystemProxy : public korvane::test::LoopbackTest {
  protected:
    void TearDown() override { korvane::test::UnsetProxyEnvironment(); }
};

TEST_F(SystemProxy, CarriesTheRequestToTheDefaultEndpoint) {
    LoopbackServer proxyServer(korvane::test::AnswerEveryCallWith("über den Proxy"));
    ::setenv("http_proxy", proxyServer.URL("").c_str(), 1);

    // First an endpoint on loopback, so nothing leaves this machine should the
    // proxy variables be ignored.
    auto viaProxy = NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/send.asmx");
    EXPECT_EQ(viaProxy->QueryBalance("anna", "geheim"), "über den Proxy");
    ASSERT_EQ(proxyServer.Requests().size(), 1u) << "the proxy variable was not honoured";
    EXPECT_EQ(proxyServer.Requests()[0].target, "http://127.0.0.2:9/send.asmx");

    auto defaultProxy = NS_send::CreateSendSoapProxy(false, "");
    EXPECT_EQ(defaultProxy->QueryBalance("anna", "geheim"), "über den Proxy");
    auto requests = proxyServer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, NS_send::DefaultEndpointURL);
    EXPECT_EQ(requests[1].Header("soapaction"), korvane::test::QuotedActionOf("QueryBalance"));
}

TEST_F(SystemProxy, Status407PromptsAndSendsProxyCredentials) {
    LoopbackServer proxyServer(ProxyAskingForCredentials);
    ::setenv("http_proxy", proxyServer.URL("").c_str(), 1);
    std::vector<korvane::AuthChallenge> asked;
    auto proxy = NS_send::CreateSendSoapProxy(
        false, "http://127.0.0.2:9/send.asmx", [&](const korvane::AuthChallenge& c) {
            asked.push_back(c);
            return std::optional<korvane::Credentials>(asked.size() == 1
                                                           ? korvane::Credentials{"proxy", "falsch"}
                                                           : korvane::Credentials{"proxy", "pw"});
        });
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& c : asked) {
        EXPECT_EQ(c.status, 407);
        EXPECT_EQ(c.proxy, proxyServer.URL(""));
        EXPECT_EQ(c.realm, "proxy");
    }
    EXPECT_FALSE(asked[0].failedBefore);
    EXPECT_TRUE(asked[1].failedBefore) << "the second prompt knows the first answer was refused";
    auto requests = proxyServer.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().Header("authorization"), "") << "proxy credentials only";
}

// The tunnel's CONNECT for an https endpoint gets the proxy's 407: the prompt
// is asked as for a plain proxied request, and the CONNECT is sent again
// with what it gave, in place of any the proxy variable holds; those are
// never shown.
TEST_F(SystemProxy, Status407ToTheTunnelPromptsAndSendsProxyCredentials) {
    LoopbackServer proxyServer([](const RecordedRequest& r) {
        if (r.Header("proxy-authorization") == "Basic cHJveHk6cHc=") {
            return Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
        }
        return Reply{
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n",
            Reply::Then::KeepAlive};
    });
    std::string withSecret = proxyServer.URL("");
    withSecret.insert(7, "pu:ProxySecret@");
    ::setenv("https_proxy", withSecret.c_str(), 1);
    const std::string endpoint = "https://127.0.0.2:9/send.asmx";

    auto unprompted = NS_send::CreateSendSoapProxy(false, endpoint);
    try {
        CallSendText(*unprompted);
        ADD_FAILURE() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), 407);
        EXPECT_EQ(std::string(e.what()),
                  "Proxy Authentication Required (407) - '" + endpoint + "'");
    }

    std::vector<korvane::AuthChallenge> asked;
    auto proxy = NS_send::CreateSendSoapProxy(
        false, endpoint, {.prompt = [&](const korvane::AuthChallenge& c) {
            asked.push_back(c);
            if (asked.size() > 3) return std::optional<korvane::Credentials>();
            return std::optional<korvane::Credentials>({"proxy", "pw"});
        }});
    // The tunnel is refused (403) once the credentials are right.
    EXPECT_THROW(CallSendText(*proxy), korvane::ETransportError);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].status, 407);
    EXPECT_EQ(asked[0].url, endpoint);
    EXPECT_EQ(asked[0].proxy, "http://***@127.0.0.1:" + std::to_string(proxyServer.Port()));
    EXPECT_EQ(asked[0].realm, "proxy");
    const auto requests = proxyServer.Requests();
    ASSERT_GE(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "CONNECT");
        EXPECT_EQ(r.target, "127.0.0.2:9");
    }
    EXPECT_EQ(requests.back().Header("proxy-authorization"), "Basic cHJveHk6cHc=");
}

// ProxyUse::None goes straight to the server whatever the variables say.
TEST_F(SystemProxy, ProxyUseNoneIgnoresTheVariables) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("angenommen"));
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
    ::setenv("http_proxy", dead.c_str(), 1);
    ::setenv("all_proxy", dead.c_str(), 1);
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(false, server.URL(),
                                                         {.proxy = korvane::ProxyUse::None})),
              "angenommen");
}

// A proxy of the options' own: the variables, no_proxy included, point
// elsewhere and are not read.
class ExplicitProxy : public SystemProxy {
  protected:
    void SetUp() override {
        const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
            ::setenv(name, dead.c_str(), 1);
        ::setenv("no_proxy", "*", 1);
    }
    static korvane::TransportOptions Through(std::string proxyURL, std::string noProxy = "") {
        korvane::TransportOptions options;
        options.proxy = korvane::ProxyUse::Explicit;
        options.proxyURL = std::move(proxyURL);
        options.noProxy = std::move(noProxy);
        return options;
    }
};

TEST_F(ExplicitProxy, CarriesTheRequestAndItsCredentialsPrompt) {
    LoopbackServer proxyServer(ProxyAskingForCredentials);
    std::vector<korvane::AuthChallenge> asked;
    korvane::TransportOptions options = Through(proxyServer.URL(""), "example.org");
    options.prompt = [&](const korvane::AuthChallenge& c) {
        asked.push_back(c);
        return std::optional<korvane::Credentials>({"proxy", "pw"});
    };
    auto proxy =
        NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/send.asmx", std::move(options));
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].status, 407);
    EXPECT_EQ(asked[0].proxy, proxyServer.URL(""));
    const auto requests = proxyServer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "http://127.0.0.2:9/send.asmx");
}

// A host of the no-proxy list (or a subdomain of one) is reached straight;
// any other goes to the proxy, which is named, masked, when it cannot be reached.
TEST_F(ExplicitProxy, NoProxyListGoesStraightToItsHosts) {
    const int port = ClosedPort();
    const std::string dead = "http://pu:ProxySecret@127.0.0.1:" + std::to_string(port);
    LoopbackServer server(korvane::test::AnswerEveryCallWith("direkt"));
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(
                  false, server.URL(), Through(dead, "Example.ORG, .0.0.1 ,127.0.0.1"))),
              "direkt");
    try {
        CallSendText(*NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/send.asmx",
                                                   Through(dead, "127.0.0.1")));
        ADD_FAILURE() << "no error";
    } catch (const korvane::ETransportError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "Proxy http://***@127.0.0.1:" + std::to_string(port) + " nicht erreichbar: "))
            << e.what();
        EXPECT_FALSE(e.RequestSent());
    }
}

TEST_F(ExplicitProxy, UnusableProxyURLFailsInTheFactory) {
    for (const char* url : {"", "http://proxy host:8080", "http://proxy\n:8080"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/", Through(url)),
                     korvane::EInvalidURL);
    }
}

TEST_F(SystemProxy, UnreachableProxyIsNamedWithoutItsCredentials) {
    const int port = ClosedPort();
    const std::string proxyURL = "http://pu:ProxySecret@127.0.0.1:" + std::to_string(port);
    ::setenv("http_proxy", proxyURL.c_str(), 1);
    auto proxy = NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/send.asmx");
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const korvane::ETransportError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("Proxy http://***@127.0.0.1:" + std::to_string(port) +
                                        " nicht erreichbar: "))
            << message;
        EXPECT_EQ(message.find("ProxySecret"), std::string::npos) << message;
    }
}

}  // namespace
