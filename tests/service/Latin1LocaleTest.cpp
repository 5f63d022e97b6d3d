// Program text in an 8-bit locale (ISO-8859-1): the conversion at the wire
// boundary both ways, through a real exchange. The locale is one the build
// generates into KORVANE_TEST_LOCALES.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/text/Text.h"
#include "tests/support/LoopbackServer.h"

namespace korvane::test {
namespace {

// Checks korvane's text conversion while the process runs in a German ISO-8859-1 locale. The
// fixture switches the whole process to that locale once and confirms it before each test. Some
// tests call the conversion helpers directly with byte strings. Others send calls through a proxy
// to a loopback server and compare the raw UTF-8 body on one side with the Latin-1 result or
// exception message on the other. Expected texts are spelled as byte escapes, so they do not
// depend on the source file's encoding.
class Latin1Locale : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // LOCPATH has to be set before setlocale, because the C library looks there when it loads
        // the locale. Both settings are process-wide, so one setup serves the whole suite.
        setenv("LOCPATH", KORVANE_TEST_LOCALES, 1);
        std::setlocale(LC_ALL, "de_DE.ISO-8859-1");
    }
    void SetUp() override {
        // The result of setlocale is not looked at, so a locale that failed to load shows up here.
        // A fatal failure in SetUp keeps the test body from running, which spares misleading
        // conversion errors.
        ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-1")
            << "the test's locale is missing (LOCPATH="
            << (getenv("LOCPATH") ? getenv("LOCPATH") : "") << ")";
    }
};

// In an 8-bit character set the bytes 0x80 to 0x9F are the C1 controls.
TEST_F(Latin1Locale, C1BytesAreEscapedLikeC0Controls) {
    // The bytes 0x9B, 0x85 and 0x1B become visible \x escapes, while 0xE4, 0xA0 and 0xFF lie above
    // the C1 range and stay as they are. The literal is split after \x9b because the following 2
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(korvane::soap::EscapeControlChars("a\x9b"
                                                "2J\x85\xe4\xa0\xff\x1b"),
              "a\\x9b2J\\x85\xe4\xa0\xff\\x1b");
}

TEST_F(Latin1Locale, ConvertsBothWays) {
    // Each Latin-1 byte above 0x7F grows to two UTF-8 bytes: FC becomes C3 BC and DF becomes C3
    // 9F. The e stands in its own literal because it is a hex digit.
    EXPECT_EQ(korvane::soap::LocalToUtf8("Gr\xFC\xDF"
                                         "e"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(korvane::soap::Utf8ToLocal("Gr\xC3\xBC\xC3\x9F"
                                         "e"),
              "Gr\xFC\xDF"
              "e");
}

TEST_F(Latin1Locale, CharactersTheLocaleCannotHoldBecomeQuestionMarks) {
    EXPECT_EQ(korvane::soap::Utf8ToLocal("5 \xE2\x82\xAC"), "5 ?");  // the euro sign
    // One question mark stands for the whole character, not for each of its four bytes.
    EXPECT_EQ(korvane::soap::Utf8ToLocal("a\xF0\x9F\x98\x80"
                                         "b"),
              "a?b");                                            // an emoji
    EXPECT_EQ(korvane::soap::Utf8ToLocal("cut \xC3"), "cut ?");  // a sequence cut off
}

TEST_F(Latin1Locale, TheWireCarriesUtf8AndTheAnswerComesBackInTheLocale) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(
            200, "OK",
            LoopbackServer::ResultEnvelope("SendText", "M\xC3\xBCller 5 \xE2\x82\xAC",
                                           NS_send::ServiceNamespace))};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    const std::string answer = proxy->SendText("u", "p", "c", "s", "r",
                                               "Gr\xFC\xDF"
                                               "e",
                                               "6", "");
    // The answer's C3 BC shrinks to the single byte FC, and the euro sign, which ISO-8859-1 lacks,
    // arrives as a question mark.
    EXPECT_EQ(answer, "M\xFCller 5 ?");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("<SMSText>Gr\xC3\xBC\xC3\x9F"
                                             "e</SMSText>"),
              std::string::npos);
}

TEST_F(Latin1Locale, MessagesAreInTheLocaleToo) {
    try {
        // The scheme is refused when the proxy is created, so no server is needed here.
        NS_send::CreateSendSoapProxy(false, "ftp://x/");
        FAIL() << "no error";
    } catch (const korvane::EInvalidURL& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Ung\xFCltige URL 'ftp://x/' - unterst\xFCtzt nur Schemata 'http' und 'https'");
    }
}

// What the wire puts into a message (names from the answer, the parser's
// quotes of the document, the status line's reason) is converted like the
// result: no raw UTF-8 in locale text.
TEST_F(Latin1Locale, WireTextInMessagesIsConverted) {
    struct Case {
        const char* name;
        std::string reply;
        std::string mustSay;  // ISO-8859-1
    };
    const Case cases[] = {
        {"WrongRootElement",
         LoopbackServer::HttpReply(200, "OK",
                                   "<B\xC3\xBC"
                                   "cher xmlns=\"urn:\xC3\xB6\"/>"),
         "Dokumentelement http://schemas.xmlsoap.org/soap/envelope/:Envelope erwartet, "
         "urn:\xF6:B\xFC"
         "cher gefunden"},
        {"ParserMessage",
         LoopbackServer::HttpReply(
             200, "OK",
             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><B\xC3\xBC"
             "cher></Buch></s:Body></s:Envelope>"),
         "B\xFC"
         "cher"},
        {"ReasonPhrase", LoopbackServer::HttpReply(404, "Gel\xC3\xB6scht", ""),
         "Gel\xF6scht (404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps a reference to the case, which outlives the server because both end
        // with the loop pass.
        LoopbackServer server([&c](const RecordedRequest&) { return Reply{c.reply}; });
        auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
        try {
            proxy->QueryBalance("u", "p");
            ADD_FAILURE() << "no error";
        } catch (const korvane::Exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.mustSay), std::string::npos) << message;
            // C3 is the lead byte of both ü and ö in UTF-8, while their Latin-1 forms are FC and
            // F6. Finding it would therefore mean that wire bytes got through unconverted.
            EXPECT_EQ(message.find('\xC3'), std::string::npos) << "raw UTF-8: " << message;
        }
    }
}

TEST_F(Latin1Locale, SinkAndViewFormsConvertToo) {
    // The arguments here are std::string temporaries, where ConvertsBothWays passes literals.
    EXPECT_EQ(korvane::soap::Utf8ToLocal(std::string("Gr\xC3\xBC\xC3\x9F"
                                                     "e")),
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(korvane::soap::LocalToUtf8(std::string("Gr\xFC\xDF"
                                                     "e")),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    // LocalAsUtf8 takes a string of the caller's as well; declared here, it stays alive until the
    // comparison is done.
    std::string storage;
    EXPECT_EQ(korvane::soap::LocalAsUtf8("Gr\xFC\xDF"
                                         "e",
                                         storage),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
}

}  // namespace
}  // namespace korvane::test
