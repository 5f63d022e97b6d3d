// URLs the transport is given: schemes it refuses before any traffic, and
// credentials in URLs masked in every text a person reads.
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
    } catch (const korvane::EInvalidURL& e) {
        EXPECT_EQ(e.what(), expected);
    }
    auto proxy = korvane::soap::THTTPRIO::Create();
    EXPECT_THROW(proxy->SetURL(url), korvane::EInvalidURL);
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
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(korvane::soap::MaskUserInfo(text), masked) << text;
}

// A password may hold any character; the userinfo still ends at the URL's
// last "@" before the host, whether the URL stands alone or in a message.
TEST(MaskUserInfo, PasswordsWithDelimitersAndQuotesAreHidden) {
    for (const char c : {'\'', '"', '<', '>', '/', '?', '#', ' '}) {
        const std::string password = std::string("pa") + c + "ss99";
        const std::string url = "http://demo:" + password + "@127.0.0.1:1/send.asmx";
        SCOPED_TRACE(url);
        EXPECT_EQ(korvane::soap::MaskedURL(url), "http://***@127.0.0.1:1/send.asmx");
        if (c != ' ') {
            EXPECT_EQ(korvane::soap::MaskUserInfo("POST " + url + " -> 404"),
                      "POST http://***@127.0.0.1:1/send.asmx -> 404");
        }
    }
    EXPECT_EQ(korvane::soap::MaskedURL("http://anna:p@ss/x@host/"), "http://***@ss/x@host/")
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
                } catch (const korvane::Exception& e) {
                    message = e.what();
                }
                EXPECT_EQ(message.find("ss99"), std::string::npos) << message;
                EXPECT_NE(message.find("://***@127.0.0.1"), std::string::npos) << message;
            }
        }
    }
}

}  // namespace
