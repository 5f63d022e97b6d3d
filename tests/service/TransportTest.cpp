// The HTTP transport: broken connections, time-outs, the size cap,
// connection reuse and TLS trust, against an in-process server.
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
using korvane::test::TransportFailureOf;
using namespace std::chrono_literals;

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
    } catch (const korvane::ETransportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Zeitüberschreitung: Antwort nicht innerhalb von 1000 ms vollständig empfangen"
                  " - URL:" +
                      server.URL() + " - SOAPAction:" + SendTextAction());
    }
}

// A header line beyond libcurl's limit is named as that, not as libcurl's
// "Out of memory".
TEST(Transport, OverlongHeaderLineIsNamed) {
    const std::string line = "X-Padding: " + std::string(korvane::MaxAnswerHeaderLine.bytes, 'x');
    LoopbackServer server([&](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", kOkBody, line + "\r\n")};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const korvane::ETransportError& e) {
        EXPECT_EQ(std::string(e.what()), "Kopfzeile der Antwort länger als 102400 Bytes - URL:" +
                                             server.URL() + " - SOAPAction:" + SendTextAction());
    }
}

// The failure's kind, and whether the request can have reached the server:
// only a failure before the connection stood leaves it certainly unsent.
TEST(Transport, FailureKindTellsWhetherTheRequestWasSent) {
    using korvane::TransportFailure;
    korvane::test::UnsetProxyEnvironment();
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    EXPECT_EQ(TransportFailureOf(refused, {}), std::pair(TransportFailure::Connect, false));

    const korvane::test::TestCertificates certificates;
    korvane::test::TlsServer tls(certificates, LoopbackServer::HttpReply(200, "OK", kOkBody));
    EXPECT_EQ(TransportFailureOf(tls.URL(), {.caFile = certificates.OtherCAFile()}),
              std::pair(TransportFailure::TlsHandshake, false));

    LoopbackServer closing([](const RecordedRequest&) { return Reply{"", Reply::Then::Close}; });
    EXPECT_EQ(TransportFailureOf(closing.URL(), {}), std::pair(TransportFailure::Other, true));
    LoopbackServer silent([](const RecordedRequest&) { return Reply{"", Reply::Then::Hang}; });
    EXPECT_EQ(TransportFailureOf(silent.URL(), {.receiveTimeout = 300ms}),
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
    EXPECT_THROW(CallSendText(*proxy), korvane::EAnswerTooLarge);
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
    EXPECT_THROW(CallSendText(*proxy), korvane::ETransportError);
    EXPECT_EQ(CallSendText(*proxy), "angenommen");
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
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(false, url)), korvane::ETransportError);
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(
                  false, url, korvane::TransportOptions{.caFile = certificates.CAFile()})),
              "angenommen");
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(
                     false, url, korvane::TransportOptions{.caFile = certificates.OtherCAFile()})),
                 korvane::ETransportError);

    ::setenv("CURL_CA_BUNDLE", certificates.CAFile().c_str(), 1);
    EXPECT_EQ(CallSendText(*NS_send::CreateSendSoapProxy(false, url)), "angenommen");
    // The option wins over the variable.
    EXPECT_THROW(CallSendText(*NS_send::CreateSendSoapProxy(
                     false, url, korvane::TransportOptions{.caFile = certificates.OtherCAFile()})),
                 korvane::ETransportError);
    EXPECT_EQ(server.Requests(), 2);
}

}  // namespace
