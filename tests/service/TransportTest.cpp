// The HTTP transport: broken connections, time-outs, the size cap, bad
// URLs, connection reuse, credential prompts and the system's proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

#include "CaseName.h"
#include "HTTPRIO.h"
#include "ServiceTestSupport.h"
#include "SoapErrors.h"

namespace {

using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;
using namespace std::chrono_literals;

const std::string kOkBody =
    LoopbackServer::ResultEnvelope("SendText", "angenommen", NS_send::ServiceNamespace);

std::string SendTextAction() { return std::string(NS_send::ServiceNamespace) + "/SendText"; }

std::string CallSendText(NS_send::SendSoap& proxy) {
    return proxy.SendText("anna", "geheim", "", "", "+49", "Hallo", "18", "");
}

// Expects ETransportError "<system text> - URL:<url> - SOAPAction:<action>".
void ExpectTransportError(NS_send::SendSoap& proxy, const std::string& url) {
    try {
        std::string result = CallSendText(proxy);
        ADD_FAILURE() << "no error, result '" << result << "'";
    } catch (const soap::EAnswerTooLarge& e) {
        ADD_FAILURE() << "size cap hit: " << e.what();
    } catch (const soap::ETransportError& e) {
        const std::string message = e.what();
        const std::string tail = " - URL:" + url + " - SOAPAction:" + SendTextAction();
        ASSERT_GT(message.size(), tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        const std::string text = message.substr(0, message.size() - tail.size());
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n') << message;
        EXPECT_NE(text.back(), '\r') << message;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << typeid(e).name() << ": " << e.what();
    }
}

// A connection that breaks or stays silent part way through the answer.
struct BrokenAnswer {
    const char* name;
    Reply reply;
    friend void PrintTo(const BrokenAnswer& c, std::ostream* os) { *os << c.name; }
};

class BrokenConnection : public korvane::test::LoopbackTest,
                         public ::testing::WithParamInterface<BrokenAnswer> {};

TEST_P(BrokenConnection, FailsAsTransportError) {
    LoopbackServer server([reply = GetParam().reply](const RecordedRequest&) { return reply; });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), {.receiveTimeout = 300ms});
    ExpectTransportError(*proxy, server.URL());
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenConnection,
    ::testing::Values(
        BrokenAnswer{"ClosedWithoutAnswer", {"", Reply::Then::Close}},
        BrokenAnswer{"ResetWithoutAnswer", {"", Reply::Then::Reset}},
        BrokenAnswer{"ResetInStatusLine", {"HTTP/1.1 20", Reply::Then::Reset}},
        BrokenAnswer{"ResetInHeaders", {kHead + "Content-Len", Reply::Then::Reset}},
        BrokenAnswer{"BodyShorterThanContentLength",
                     {kHead + "Content-Length: " + std::to_string(kOkBody.size() + 10) +
                          "\r\n\r\n" + kOkBody,
                      Reply::Then::Close}},
        BrokenAnswer{"ResetInBody",
                     {kHead + "Content-Length: " + std::to_string(kOkBody.size()) + "\r\n\r\n" +
                          kOkBody.substr(0, 40),
                      Reply::Then::Reset}},
        BrokenAnswer{"ChunkedBodyCutOff",
                     {kHead + "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n",
                      Reply::Then::Close}},
        BrokenAnswer{"NoAnswerAtAll", {"", Reply::Then::Hang}},
        BrokenAnswer{"SilentAfterHeaders",
                     {kHead + "Content-Length: 500\r\n\r\n<soap:Env", Reply::Then::Hang}},
        BrokenAnswer{"NotHttp", {"SSH-2.0-OpenSSH_9.2\r\n", Reply::Then::Close}}),
    korvane::test::CaseName);

TEST(Transport, ConnectionRefusedNamesUrlAndAction) {
    korvane::test::UnsetProxyEnvironment();
    // A port that was just free and has nobody listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/send.asmx";

    auto proxy = NS_send::CreateSendSoapProxy(false, url);
    ExpectTransportError(*proxy, url);
}

TEST(Transport, HttpsSpeaksTlsToTheServer) {
    korvane::test::UnsetProxyEnvironment();
    // A plain HTTP server cannot complete a TLS handshake: the call must fail
    // rather than fall back to plain text.
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    std::string url = server.URL();
    url.replace(0, 4, "https");
    // The handshake gets no answer.
    auto proxy = NS_send::CreateSendSoapProxy(false, url, {.connectTimeout = 500ms});
    ExpectTransportError(*proxy, url);
    for (const auto& r : server.Requests()) EXPECT_NE(r.method, "POST") << "sent in plain text";
}

struct OversizedAnswer {
    const char* name;
    std::string reply;
    friend void PrintTo(const OversizedAnswer& c, std::ostream* os) { *os << c.name; }
};

class AnswerSizeCap : public korvane::test::LoopbackTest,
                      public ::testing::WithParamInterface<OversizedAnswer> {};

TEST_P(AnswerSizeCap, RefusesAnswersBeyondIt) {
    LoopbackServer server(
        [reply = GetParam().reply](const RecordedRequest&) { return Reply{reply}; });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), {.maxAnswerSize = {1000}});
    EXPECT_THROW(CallSendText(*proxy), soap::EAnswerTooLarge);
}

const std::string kBigBody =
    LoopbackServer::ResultEnvelope("SendText", std::string(5000, 'x'), NS_send::ServiceNamespace);

std::string Chunked(const std::string& body) {
    std::string out = kHead + "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t pos = 0; pos < body.size(); pos += 512) {
        std::string piece = body.substr(pos, 512);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AnswerSizeCap,
    ::testing::Values(
        OversizedAnswer{"WithContentLength", LoopbackServer::HttpReply(200, "OK", kBigBody)},
        OversizedAnswer{"Chunked", Chunked(kBigBody)},
        OversizedAnswer{"UntilClose", kHead + "Connection: close\r\n\r\n" + kBigBody},
        OversizedAnswer{"ErrorPage",
                        LoopbackServer::HttpReply(500, "Internal Server Error", kBigBody)}),
    korvane::test::CaseName);

TEST(Transport, AnswerJustWithinTheCapIsRead) {
    korvane::test::UnsetProxyEnvironment();
    LoopbackServer server([](const RecordedRequest&) { return Reply{Chunked(kOkBody)}; });
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), {.maxAnswerSize = {kOkBody.size()}});
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
}

// A URL whose scheme is not http or https fails when it is set.
struct BadURL {
    const char* name;
    const char* url;
    friend void PrintTo(const BadURL& c, std::ostream* os) { *os << c.name; }
};

class UnsupportedScheme : public korvane::test::LoopbackTest,
                          public ::testing::WithParamInterface<BadURL> {};

TEST_P(UnsupportedScheme, FailsInTheFactoryBeforeAnyTraffic) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    std::string url = GetParam().url;
    if (auto pos = url.find("PORT"); pos != std::string::npos)
        url.replace(pos, 4, std::to_string(server.Port()));
    const std::string expected =
        "Ungültige URL '" + url + "' - unterstützt nur Schemata 'http' und 'https'";
    try {
        NS_send::CreateSendSoapProxy(false, url);
        ADD_FAILURE() << "accepted " << url;
    } catch (const soap::EInvalidURL& e) {
        EXPECT_EQ(e.what(), expected);
    }
    auto proxy = soap::THTTPRIO::Create();
    EXPECT_THROW(proxy->SetURL(url), soap::EInvalidURL);
    EXPECT_EQ(server.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(URLs, UnsupportedScheme,
                         ::testing::Values(BadURL{"Ftp", "ftp://127.0.0.1:PORT/send.asmx"},
                                           BadURL{"FtpUppercase", "FTP://127.0.0.1:PORT/send.asmx"},
                                           BadURL{"File", "file:///etc/passwd"},
                                           BadURL{"Gopher", "gopher://127.0.0.1:PORT/"},
                                           BadURL{"NoScheme", "127.0.0.1:PORT/send.asmx"},
                                           BadURL{"HttpLookalike", "httpx://127.0.0.1:PORT/"}),
                         korvane::test::CaseName);

class Connection : public korvane::test::LoopbackTest {};

TEST_F(Connection, OneProxyTwoCallsUseOneConnection) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "ok");
    EXPECT_EQ(proxy->SendText("anna", "geheim", "", "", "+49", "Hallo", "18", ""), "ok");
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Connection, ServerClosingAfterAnAnswerGetsANewConnection) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody, "Connection: close\r\n"),
                     Reply::Then::Close};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(Connection, ProxyWorksAgainAfterABrokenAnswer) {
    int calls = 0;
    LoopbackServer server([&](const RecordedRequest&) {
        if (++calls == 1) return Reply{"HTTP/1.1 200 OK\r\nContent-Le", Reply::Then::Reset};
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_THROW(CallSendText(*proxy), soap::ETransportError);
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
}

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
    } catch (const soap::EHTTPStatusError& e) {
        EXPECT_EQ(e.what(), "Unauthorized (401) - '" + server.URL() + "'");
        EXPECT_EQ(e.Status(), 401);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Credentials, PromptedCredentialsResendTheSameRequest) {
    LoopbackServer server(Guarded);
    std::vector<soap::AuthChallenge> asked;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, server.URL(), [&](const soap::AuthChallenge& c) {
            asked.push_back(c);
            return std::optional<soap::Credentials>({"anna", "geheim"});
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
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), [&](const soap::AuthChallenge&) {
        ++asked;
        return std::optional<soap::Credentials>();
    });
    EXPECT_THROW(CallSendText(*proxy), soap::EAbort);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Credentials, WrongCredentialsAskAgainUntilCancelled) {
    LoopbackServer server(Guarded);
    int asked = 0;
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), [&](const soap::AuthChallenge&) {
        return ++asked < 3 ? std::optional<soap::Credentials>({"anna", "falsch"}) : std::nullopt;
    });
    EXPECT_THROW(CallSendText(*proxy), soap::EAbort);
    EXPECT_EQ(asked, 3);
    auto requests = server.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.back().Header("authorization"), "Basic YW5uYTpmYWxzY2g=");
}

TEST_F(Credentials, PromptIsNotAskedWhenNoAuthenticationIsDemanded) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    int asked = 0;
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(), [&](const soap::AuthChallenge&) {
        ++asked;
        return std::optional<soap::Credentials>();
    });
    EXPECT_EQ(CallSendText(*proxy), "ok");
    EXPECT_EQ(asked, 0);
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
    LoopbackServer proxyServer([](const RecordedRequest& r) {
        if (r.Header("proxy-authorization") == "Basic cHJveHk6cHc=") {
            return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::KeepAlive};
        }
        return Reply{LoopbackServer::HttpReply(407, "Proxy Authentication Required", "",
                                               "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"),
                     Reply::Then::KeepAlive};
    });
    ::setenv("http_proxy", proxyServer.URL("").c_str(), 1);
    std::vector<soap::AuthChallenge> asked;
    auto proxy = NS_send::CreateSendSoapProxy(
        false, "http://127.0.0.2:9/send.asmx", [&](const soap::AuthChallenge& c) {
            asked.push_back(c);
            return std::optional<soap::Credentials>(asked.size() == 1
                                                        ? soap::Credentials{"proxy", "falsch"}
                                                        : soap::Credentials{"proxy", "pw"});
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

}  // namespace
