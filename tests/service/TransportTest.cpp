// The HTTP transport: broken connections, time-outs, the size cap, bad
// URLs, connection reuse, credential prompts, the system's proxy and the
// texts a person reads: reason phrases, and URLs with their credentials masked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

#include "korvane/Errors.h"
#include "service/http/MaskedURL.h"
#include "service/soap/HTTPRIO.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TlsServer.h"

namespace {

using korvane::test::ClosedPort;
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
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    auto proxy = NS_send::CreateSendSoapProxy(false, url);
    ExpectTransportError(*proxy, url);
}

// One byte every 20 ms keeps the silence time-out from firing (no header
// line takes a second); only the deadline on the whole exchange ends it.
TEST(Transport, DrippedAnswerFailsAtTheExchangeDeadline) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody), Reply::Then::Close, 20ms};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(),
                                              {.receiveTimeout = 5s, .exchangeDeadline = 1s});
    try {
        std::string result = CallSendText(*proxy);
        ADD_FAILURE() << "no error, result '" << result << "'";
    } catch (const soap::ETransportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Zeitüberschreitung: Antwort nicht innerhalb von 1000 ms vollständig empfangen"
                  " - URL:" +
                      server.URL() + " - SOAPAction:" + SendTextAction());
    }
}

// A header line beyond libcurl's limit is named as that, not as libcurl's
// "Out of memory".
TEST(Transport, OverlongHeaderLineIsNamed) {
    const std::string line = "X-Padding: " + std::string(soap::MaxAnswerHeaderLine.bytes, 'x');
    LoopbackServer server([&](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody, line + "\r\n")};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const soap::ETransportError& e) {
        EXPECT_EQ(std::string(e.what()), "Kopfzeile der Antwort länger als 102400 Bytes - URL:" +
                                             server.URL() + " - SOAPAction:" + SendTextAction());
    }
}

// The failure's kind, and whether the request can have reached the server:
// only a failure before the connection stood leaves it certainly unsent.
TEST(Transport, FailureKindTellsWhetherTheRequestWasSent) {
    using soap::TransportFailure;
    korvane::test::UnsetProxyEnvironment();
    const auto failureOf = [](const std::string& url, soap::TransportOptions options) {
        try {
            CallSendText(*NS_send::CreateSendSoapProxy(false, url, std::move(options)));
        } catch (const soap::ETransportError& e) {
            return std::pair(e.Failure(), e.RequestSent());
        }
        ADD_FAILURE() << "no transport error for " << url;
        return std::pair(TransportFailure::Other, true);
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    EXPECT_EQ(failureOf(refused, {}), std::pair(TransportFailure::Connect, false));

    const korvane::test::TestCertificates certificates;
    korvane::test::TlsServer tls(certificates, LoopbackServer::HttpReply(200, "OK", kOkBody));
    EXPECT_EQ(failureOf(tls.URL(), {.caFile = certificates.OtherCAFile()}),
              std::pair(TransportFailure::TlsHandshake, false));

    LoopbackServer closing([](const RecordedRequest&) { return Reply{"", Reply::Then::Close}; });
    EXPECT_EQ(failureOf(closing.URL(), {}), std::pair(TransportFailure::Other, true));
    LoopbackServer silent([](const RecordedRequest&) { return Reply{"", Reply::Then::Hang}; });
    EXPECT_EQ(failureOf(silent.URL(), {.receiveTimeout = 300ms}),
              std::pair(TransportFailure::ReceiveTimeout, true));
}

TEST(Transport, HttpsSpeaksTlsToTheServer) {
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
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(server.Connections(), 1);
    // Each call carries its own operation's action on the reused handle.
    EXPECT_EQ(requests[0].Header("soapaction"), korvane::test::QuotedActionOf("QueryBalance"));
    EXPECT_EQ(requests[1].Header("soapaction"), korvane::test::QuotedActionOf("SendText"));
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
    } catch (const soap::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), 407);
        EXPECT_EQ(std::string(e.what()),
                  "Proxy Authentication Required (407) - '" + endpoint + "'");
    }

    std::vector<soap::AuthChallenge> asked;
    auto proxy =
        NS_send::CreateSendSoapProxy(false, endpoint, {.prompt = [&](const soap::AuthChallenge& c) {
                                         asked.push_back(c);
                                         if (asked.size() > 3)
                                             return std::optional<soap::Credentials>();
                                         return std::optional<soap::Credentials>({"proxy", "pw"});
                                     }});
    // The tunnel is refused (403) once the credentials are right.
    EXPECT_THROW(CallSendText(*proxy), soap::ETransportError);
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
                                                         {.proxy = soap::ProxyUse::None})),
              "angenommen");
}

TEST_F(SystemProxy, UnreachableProxyIsNamedWithoutItsCredentials) {
    const int port = ClosedPort();
    const std::string proxyURL = "http://pu:ProxySecret@127.0.0.1:" + std::to_string(port);
    ::setenv("http_proxy", proxyURL.c_str(), 1);
    auto proxy = NS_send::CreateSendSoapProxy(false, "http://127.0.0.2:9/send.asmx");
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const soap::ETransportError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(message.starts_with("Proxy http://***@127.0.0.1:" + std::to_string(port) +
                                        " nicht erreichbar: "))
            << message;
        EXPECT_EQ(message.find("ProxySecret"), std::string::npos) << message;
    }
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
    } catch (const soap::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), c.status);
    }

    std::vector<soap::AuthChallenge> asked;
    auto proxy = NS_send::CreateSendSoapProxy(false, url, [&](const soap::AuthChallenge& ch) {
        asked.push_back(ch);
        return std::optional<soap::Credentials>({"anna", "geheim"});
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

// A status line without a reason phrase gets the standard one for its code.
struct BareStatusLine {
    const char* name;
    const char* statusLine;
    const char* shown;  // text and code as the message shows them
    friend void PrintTo(const BareStatusLine& c, std::ostream* os) { *os << c.name; }
};

class ReasonPhrase : public korvane::test::LoopbackTest,
                     public ::testing::WithParamInterface<BareStatusLine> {};

TEST_P(ReasonPhrase, IsShownInTheStatusMessage) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{std::string(GetParam().statusLine) + "Content-Length: 0\r\n\r\n"};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const soap::EHTTPStatusError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(GetParam().shown) + " - '" + server.URL() + "'");
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatusLines, ReasonPhrase,
    ::testing::Values(
        BareStatusLine{"SentByTheServer", "HTTP/1.1 404 Not Here\r\n", "Not Here (404)"},
        BareStatusLine{"EmptyAfterTheCode", "HTTP/1.1 404 \r\n", "Not Found (404)"},
        BareStatusLine{"NoSpaceAfterTheCode", "HTTP/1.1 407\r\n",
                       "Proxy Authentication Required (407)"},
        BareStatusLine{"CodeTheStandardDoesNotName", "HTTP/1.1 599 \r\n", "Server Error (599)"}),
    korvane::test::CaseName);

TEST(MaskUserInfo, HidesTheUserinfoOfEveryURLInAText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://anna:Secret@host/send.asmx", "http://***@host/send.asmx"},
        {"https://anna@host:8443", "https://***@host:8443"},
        {"http://anna:p@ss@host/", "http://***@host/"},      // an unencoded '@' in the password
        {"http://host/a@b?x=c@d", "http://host/a@b?x=c@d"},  // '@' after the authority
        {"http://host/send.asmx", "http://host/send.asmx"},
        {"URL:http://a:b@one/ - via http://c:d@two:3128",
         "URL:http://***@one/ - via http://***@two:3128"},
        {"no URL @ all", "no URL @ all"},
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
        {"<a>http://host/x</a><b>anna@example.org</b>",
         "<a>http://host/x</a><b>anna@example.org</b>"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(soap::MaskUserInfo(text), masked) << text;
}

// A password may hold any character; the userinfo still ends at the URL's
// last "@" before the host, whether the URL stands alone or in a message.
TEST(MaskUserInfo, PasswordsWithDelimitersAndQuotesAreHidden) {
    for (const char c : {'\'', '"', '<', '>', '/', '?', '#', ' '}) {
        const std::string password = std::string("pa") + c + "ss99";
        const std::string url = "http://demo:" + password + "@127.0.0.1:1/send.asmx";
        SCOPED_TRACE(url);
        EXPECT_EQ(soap::MaskedURL(url), "http://***@127.0.0.1:1/send.asmx");
        if (c != ' ') {
            EXPECT_EQ(soap::MaskUserInfo("POST " + url + " -> 404"),
                      "POST http://***@127.0.0.1:1/send.asmx -> 404");
        }
    }
    EXPECT_EQ(soap::MaskedURL("http://anna:p@ss/x@host/"), "http://***@ss/x@host/")
        << "a password with both an \"@\" and a \"/\" shows what follows its \"@\"";
}

// Every message that names the endpoint, whatever is wrong with it, shows
// its credentials masked, for passwords with characters that end a URL in
// running text.
TEST(MaskUserInfo, MessagesNeverShowThePassword) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(404, "Not Found", "")};
    });
    for (const char c : {'\'', '"', '<', '>', '/', '?', '#', ' '}) {
        const std::string password = std::string("pa") + c + "ss99";
        for (const std::string& hostAndPort : {"127.0.0.1:" + std::to_string(server.Port()),
                                               "127.0.0.1:" + std::to_string(ClosedPort())}) {
            for (const char* scheme : {"http", "ftp"}) {
                const std::string url =
                    std::string(scheme) + "://demo:" + password + "@" + hostAndPort + "/send.asmx";
                SCOPED_TRACE(url);
                std::string message;
                try {
                    auto proxy = NS_send::CreateSendSoapProxy(false, url);
                    CallSendText(*proxy);
                    ADD_FAILURE() << "no error";
                } catch (const soap::Exception& e) {
                    message = e.what();
                }
                EXPECT_EQ(message.find("ss99"), std::string::npos) << message;
                EXPECT_NE(message.find("://***@127.0.0.1"), std::string::npos) << message;
            }
        }
    }
}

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
                                     [&](const soap::AuthChallenge& c) {
                                         promptedURL = c.url;
                                         return std::optional<soap::Credentials>();
                                     });
    EXPECT_THROW(CallSendText(*guarded), soap::EAbort);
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

// An https server whose certificate a private CA signed: the system's store
// does not know that CA; CURL_CA_BUNDLE or the CA file option make it
// trusted; a file of another CA does not, so verification stays on.
class PrivateCA : public korvane::test::LoopbackTest {
  protected:
    void TearDown() override { ::unsetenv("CURL_CA_BUNDLE"); }
};

TEST_F(PrivateCA, IsTrustedOnlyWhereItIsNamed) {
    const korvane::test::TestCertificates certificates;
    korvane::test::TlsServer server(certificates, LoopbackServer::HttpReply(200, "OK", kOkBody));
    const std::string url = server.URL();
    ::unsetenv("CURL_CA_BUNDLE");
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(false, url)), soap::ETransportError);
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(
                  false, url, soap::TransportOptions{.caFile = certificates.CAFile()})),
              "angenommen");
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(
                     false, url, soap::TransportOptions{.caFile = certificates.OtherCAFile()})),
                 soap::ETransportError);

    ::setenv("CURL_CA_BUNDLE", certificates.CAFile().c_str(), 1);
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(false, url)), "angenommen");
    // The option wins over the variable.
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(
                     false, url, soap::TransportOptions{.caFile = certificates.OtherCAFile()})),
                 soap::ETransportError);
    EXPECT_EQ(server.Requests(), 2);
}

}  // namespace
