// Answers: which element gives the result, SOAP faults, HTTP statuses and
// bodies that are not a usable SOAP envelope.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>

#include "korvane/Errors.h"
#include "service/soap/AnswerReader.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/SoapMessages.h"

namespace {

using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;

// The SOAP 1.1 envelope namespace, for the bodies written out by hand below, where SoapEnvelope
// cannot give the encoding, document type or broken structure a case needs.
const std::string kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

using korvane::test::SoapEnvelope;

// Puts the children into a SendTextResponse element, the one a SendText call expects in the Body.
std::string Response(const std::string& children) {
    return SoapEnvelope(korvane::test::OperationElement("SendTextResponse", children));
}

// A test sets `reply`, then runs Call(), which sends a real HTTP request to the loopback server
// and reads those bytes back through the proxy. What the request says plays no part in the answer.
class Answer : public korvane::test::LoopbackTest {
  protected:
    // The arguments are fixed since just the answer matters. Returns the text taken as the result,
    // and lets the proxy's exceptions through to the test.
    std::string Call() {
        auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
        return proxy->SendText("anna", "geheim", "", "", "+49", "Hallo", "18", "");
    }

    std::string reply;  // the bytes the server answers with
    // The handler looks at `reply` when a request comes in, so a test may change it between two
    // calls. `reply` is declared first and so outlives the server, whose handler refers to it;
    // keep that order.
    LoopbackServer server{[this](const RecordedRequest&) { return Reply{reply}; }};
};

// One HTTP 200 body and the text SendText must return for it. PrintTo writes just the name;
// otherwise a failing test would print the whole parameter, which for the large cases runs to
// hundreds of thousands of bytes.
struct ResultCase {
    const char* name;
    std::string body;  // HTTP 200 body
    std::string result;
    friend void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerResult : public Answer, public ::testing::WithParamInterface<ResultCase> {};

// Every case goes through the full path: HTTP reply, proxy, answer reader. An exception from
// Call() fails the case as well.
TEST_P(AnswerResult, GivesTheResultElementsText) {
    reply = LoopbackServer::HttpReply(200, "OK", GetParam().body);
    EXPECT_EQ(Call(), GetParam().result);
}

// The service's own namespace, for response elements that are written out instead of being made by
// OperationElement.
const std::string kNs = NS_send::ServiceNamespace;

// The full size is reserved up front, so the large cases are built without reallocating.
// Repeat("ab", 3) gives "ababab", and zero times gives an empty string.
std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// UTF-16LE with a byte order mark: ASCII `before`, `euros` times U+20AC, ASCII `after`.
std::string Utf16Le(std::string_view before, std::size_t euros, std::string_view after) {
    // FF FE is the byte order mark in little-endian order. It must come first, as nothing else in
    // these bytes names the encoding.
    std::string out = "\xFF\xFE";
    // An ASCII character is its own byte followed by a zero byte. The list form of append takes
    // that zero; a C string would end at it.
    for (char c : before) out.append({c, '\0'});
    // U+20AC with its low byte first. These two bytes become three in UTF-8 (E2 82 AC), which is
    // why such a result outgrows its source.
    for (std::size_t i = 0; i < euros; ++i) out += "\xAC\x20";
    for (char c : after) out.append({c, '\0'});
    return out;
}

// The cases together fix how the result is chosen: the declared SendTextResult wins wherever it
// stands; otherwise an only child counts whatever its name; otherwise the first child named Result
// or Return in any letter case; otherwise the result is empty. So
// <return>r</return><SendTextResult>s</SendTextResult> gives "s", while
// <Return>r</Return><Result>s</Result> gives "r". Nested markup adds its text: a<b>c</b>d reads as
// "acd". The later cases vary encoding and size.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerResult,
    ::testing::Values(
        ResultCase{"OneChildNamedResult", Response("<SendTextResult>OK 123</SendTextResult>"),
                   "OK 123"},
        ResultCase{"OneChildOfAnyName", Response("<Whatever>eins</Whatever>"), "eins"},
        ResultCase{"OneChildInOtherNamespace", Response("<x:Out xmlns:x=\"urn:o\">zwei</x:Out>"),
                   "zwei"},
        ResultCase{"TwoChildrenOneNamedReturn", Response("<Info>a</Info><return>b</return>"), "b"},
        ResultCase{"TwoChildrenOneNamedRETURN", Response("<Info>a</Info><RETURN>b</RETURN>"), "b"},
        ResultCase{"TwoChildrenOneNamedResult", Response("<result>c</result><Info>a</Info>"), "c"},
        ResultCase{"ResultAndReturnFirstWins", Response("<Return>r</Return><Result>s</Result>"),
                   "r"},
        ResultCase{"TwoChildrenNeitherName", Response("<Info>a</Info><Status>b</Status>"), ""},
        ResultCase{"NamesThatOnlyEndInResult",
                   Response("<OtherResult>a</OtherResult><Status>b</Status>"), ""},
        // The element the contract declares for the result is the result
        // wherever it stands among its siblings.
        ResultCase{"DeclaredResultBeforeASibling",
                   Response("<SendTextResult>OK JobId=1001</SendTextResult><JobId>1001</JobId>"),
                   "OK JobId=1001"},
        ResultCase{"DeclaredResultAfterASibling",
                   Response("<JobId>1001</JobId><SendTextResult>OK JobId=1001</SendTextResult>"),
                   "OK JobId=1001"},
        ResultCase{"DeclaredResultAfterAReturn",
                   Response("<return>r</return><SendTextResult>s</SendTextResult><x/>"), "s"},
        ResultCase{"DeclaredResultBetweenCommentsAndSpace",
                   Response("\n <!-- a --> <Info>i</Info>\n <!-- b -->\n "
                            "<SendTextResult>sechs</SendTextResult> <!-- c -->\n"),
                   "sechs"},
        ResultCase{"DeclaredResultWithMarkupInside",
                   Response("<Info>i</Info><SendTextResult>a<b>c</b>d</SendTextResult>"), "acd"},
        ResultCase{"OnlyChildNestedTextGathered",
                   Response("<Out><SendTextResult>x</SendTextResult>"
                            "</Out>"),
                   "x"},
        // A wrapper that follows no "...Response" pattern is read as before.
        ResultCase{"ResponseElementOfAnyOtherName",
                   SoapEnvelope("<Antwort xmlns=\"" + kNs + "\"><V>neun</V></Antwort>"), "neun"},
        ResultCase{"NoChildren", Response(""), ""},
        ResultCase{"EmptyResultElement", Response("<SendTextResult/>"), ""},
        ResultCase{"TextOnlyResponseElement", Response("bare text"), ""},
        ResultCase{"WhiteSpaceAndCommentsBetween",
                   SoapEnvelope("\n  <!-- c -->\n  <R xmlns=\"" + kNs +
                                "\">\n    <!-- c -->\n    <SendTextResult>drei</SendTextResult>\n  "
                                "</R>\n"),
                   "drei"},
        ResultCase{"HeaderEntriesIgnored",
                   SoapEnvelope("<R><V>vier</V></R>", "<h:Session xmlns:h=\"urn:h\">9</h:Session>"),
                   "vier"},
        ResultCase{"EscapedMarkupAndUmlauts",
                   Response("<R>Grüße &amp; &lt;Küsse&gt; &#8364; <![CDATA[<ok>]]></R>"),
                   "Grüße & <Küsse> € <ok>"},
        ResultCase{"CarriageReturnKept", Response("<R>a&#13;\nb</R>"), "a\r\nb"},
        ResultCase{"Latin1Declared",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap:Envelope "
                   "xmlns:soap=\"" +
                       kEnvNs +
                       "\"><soap:Body><R><V>Gr\xFC\xDF"
                       "e</V></R>"
                       "</soap:Body></soap:Envelope>",
                   "Grüße"},
        ResultCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + Response("<R>ü</R>"), "ü"},
        ResultCase{"Utf16WithByteOrderMark",
                   [] {
                       // Despite its name it holds one letter that is not ASCII, the ü in "fünf",
                       // which is two bytes in this UTF-8 source.
                       std::string ascii = "<soap:Envelope xmlns:soap=\"" + kEnvNs +
                                           "\"><soap:Body><R><V>fünf</V></R></soap:Body>"
                                           "</soap:Envelope>";
                       // UTF-16LE by hand: every character here is below U+0100.
                       std::string out = "\xFF\xFE";
                       for (std::size_t i = 0; i < ascii.size(); ++i) {
                           unsigned char c = static_cast<unsigned char>(ascii[i]);
                           // C3 BC becomes the single unit FC 00. The extra ++i steps over BC,
                           // which would otherwise come out as a character of its own.
                           if (c == 0xC3) {  // "ü" as UTF-8 C3 BC
                               out += '\xFC';
                               ++i;
                           } else {
                               out += static_cast<char>(c);
                           }
                           // The high byte, zero for every character below U+0100.
                           out += '\0';
                       }
                       return out;
                   }(),
                   "fünf"},
        // Large results, written over the answer as it is read: references
        // shrink the text; Latin-1 and UTF-16 grow when converted to UTF-8,
        // so the result overtakes what the parser has read and moves out.
        ResultCase{"LargeResultWithReferences", Response("<R>" + Repeat("a&amp;", 100000) + "</R>"),
                   Repeat("a&", 100000)},
        ResultCase{"LargeLatin1ResultLongerInUtf8",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap:Envelope "
                   "xmlns:soap=\"" +
                       kEnvNs + "\"><soap:Body><R><V>" + Repeat("\xFC", 100000) +
                       "</V></R></soap:Body></soap:Envelope>",
                   Repeat("ü", 100000)},
        ResultCase{"LargeUtf16ResultLongerInUtf8",
                   Utf16Le("<soap:Envelope xmlns:soap=\"" + kEnvNs + "\"><soap:Body><R><V>", 50000,
                           "</V></R></soap:Body></soap:Envelope>"),
                   Repeat("€", 50000)}),
    korvane::test::CaseName);

// Answers that fail: the error's type and, where it is fixed, its message.
struct FailureCase {
    const char* name;
    std::string reply;  // whole HTTP reply
    // The check gets the URL as an argument because the cases are built before any test has its
    // server, so no case can know the address itself.
    std::function<void(const std::function<void()>& call, const std::string& url)> expect;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Makes the check for one case: the call must throw an E, or a type derived from it, with exactly
// this message. An empty message checks the type alone, for texts that come from the parser.
// "<URL>" in the message stands for the address of the test's server.
template <class E>
auto Fails(const std::string& message) {
    return [message](const std::function<void()>& call, const std::string& url) {
        // A copy, since the captured message is const inside the lambda and the URL is filled in
        // anew for each run.
        std::string expected = message;
        // 5 is the length of "<URL>". Just the first occurrence is replaced, so "Not Here (404) -
        // '<URL>'" ends with the real address in the quotes.
        if (auto pos = expected.find("<URL>"); pos != std::string::npos)
            expected.replace(pos, 5, url);
        try {
            call();
            ADD_FAILURE() << "no error; expected " << expected;
        } catch (const E& e) {
            if (!expected.empty()) {
                EXPECT_EQ(e.what(), expected);
            }
        } catch (const std::exception& e) {
            // typeid of a reference to a polymorphic object names the type really thrown, so the
            // report tells which wrong error came.
            ADD_FAILURE() << "other error: " << typeid(e).name() << ": " << e.what();
        }
    };
}

class AnswerFailure : public Answer, public ::testing::WithParamInterface<FailureCase> {};

// server.URL() is the address Call() posts to, so the check can compare it with the one in a
// status error's message.
TEST_P(AnswerFailure, FailsWithItsError) {
    reply = GetParam().reply;
    GetParam().expect([this] { Call(); }, server.URL());
}

// A small page that is well-formed XML with no namespace. The reader gets as far as its root
// element and can name it in the error.
std::string Html(int status, const char* reason) {
    return LoopbackServer::HttpReply(status, reason, "<html><body>Fehler</body></html>");
}

// The &amp; in the faultstring shows that references are resolved: the message expected is "Konto
// gesperrt & mehr". There is no faultactor and no detail, which a later test relies on.
const std::string kFault = SoapEnvelope(
    "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Konto gesperrt "
    "&amp; mehr</faultstring></soap:Fault>");
// One message for several causes: an internal subset, a second declaration, and any declaration
// ahead of an envelope.
const std::string kDtdRefused =
    "Ungültige SOAP-Antwort: eine Dokumenttyp-Deklaration (DTD) ist in SOAP-Nachrichten nicht "
    "erlaubt";

// ManyAttributes(2) gives ` a0="" a1=""`. The names differ because XML forbids the same attribute
// twice in one element, and a case about the limit must not fail for that reason instead.
std::string ManyAttributes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"\"";
    return out;
}

// The cases append what was found as namespace, colon and local name. A root without a namespace
// leaves the part before the colon empty, hence ":html gefunden".
const std::string kWrongRoot =
    "Dokumentelement http://schemas.xmlsoap.org/soap/envelope/:Envelope erwartet, ";

// The HTTP status decides first. 301, 404 and 503 give EHTTPStatusError whatever the body holds,
// but 500 is read like 200, since SOAP 1.1 sends its faults with that status. A fault then becomes
// ERemotableException under either status, and everything that is no usable envelope
// EInvalidAnswer. An envelope with no Body, or with two Bodies or Headers, has a message of its
// own, "Ungültige SOAP-Anforderung".
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerFailure,
    ::testing::Values(
        FailureCase{"Status404", Html(404, "Not Here"),
                    Fails<korvane::EHTTPStatusError>("Not Here (404) - '<URL>'")},
        FailureCase{"Status404ReasonWithSpaces", Html(404, "Not Found At All"),
                    Fails<korvane::EHTTPStatusError>("Not Found At All (404) - '<URL>'")},
        FailureCase{"Status301NotFollowed",
                    LoopbackServer::HttpReply(301, "Moved Permanently", "",
                                              "Location: /elsewhere.asmx\r\n"),
                    Fails<korvane::EHTTPStatusError>("Moved Permanently (301) - '<URL>'")},
        FailureCase{"Status503", Html(503, "Service Unavailable"),
                    Fails<korvane::EHTTPStatusError>("Service Unavailable (503) - '<URL>'")},
        FailureCase{"Status500WithFault",
                    LoopbackServer::HttpReply(500, "Internal Server Error", kFault),
                    Fails<korvane::ERemotableException>("Konto gesperrt & mehr")},
        FailureCase{"Status200WithFault", LoopbackServer::HttpReply(200, "OK", kFault),
                    Fails<korvane::ERemotableException>("Konto gesperrt & mehr")},
        FailureCase{"Status500HtmlPage", Html(500, "Internal Server Error"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot + ":html gefunden")},
        FailureCase{"HtmlPageWithStatus200", Html(200, "OK"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot + ":html gefunden")},
        // Refused where the root stands, before the parser finds the page is
        // no well-formed XML.
        FailureCase{"HtmlPageNotWellFormed",
                    LoopbackServer::HttpReply(200, "OK",
                                              "<html><head><meta charset=utf-8></head><body>"
                                              "Fehler<br></body></html>"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot + ":html gefunden")},
        FailureCase{
            "XhtmlPage",
            LoopbackServer::HttpReply(200, "OK", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>"),
            Fails<korvane::EInvalidAnswer>(kWrongRoot +
                                           "http://www.w3.org/1999/xhtml:html gefunden")},
        FailureCase{"Soap12Envelope",
                    LoopbackServer::HttpReply(
                        200, "OK",
                        "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/>"
                        "</e:Envelope>"),
                    Fails<korvane::EInvalidAnswer>(
                        kWrongRoot + "http://www.w3.org/2003/05/soap-envelope:Envelope gefunden")},
        FailureCase{"EnvelopeWithoutNamespace",
                    LoopbackServer::HttpReply(200, "OK", "<Envelope><Body/></Envelope>"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot + ":Envelope gefunden")},
        FailureCase{"EmptyBody", LoopbackServer::HttpReply(200, "OK", ""),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Antwort")},
        FailureCase{"Status500EmptyBody",
                    LoopbackServer::HttpReply(500, "Internal Server Error", ""),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Antwort")},
        FailureCase{"WhiteSpaceOnlyBody", LoopbackServer::HttpReply(200, "OK", " \r\n\t "),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Antwort")},
        FailureCase{
            "EmptyEnvelope",
            LoopbackServer::HttpReply(200, "OK", "<soap:Envelope xmlns:soap=\"" + kEnvNs + "\"/>"),
            Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Anforderung")},
        FailureCase{"TwoBodies",
                    LoopbackServer::HttpReply(
                        200, "OK",
                        "<soap:Envelope xmlns:soap=\"" + kEnvNs +
                            "\"><soap:Body><R><V>1</V></R></soap:Body><soap:Body><R><V>2</V></R>"
                            "</soap:Body></soap:Envelope>"),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Anforderung")},
        FailureCase{"TwoHeaders",
                    LoopbackServer::HttpReply(
                        200, "OK",
                        "<soap:Envelope xmlns:soap=\"" + kEnvNs +
                            "\"><soap:Header/><soap:Header/><soap:Body><R><V>1</V></R>"
                            "</soap:Body></soap:Envelope>"),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Anforderung")},
        FailureCase{"NotWellFormed",
                    LoopbackServer::HttpReply(200, "OK",
                                              "<soap:Envelope xmlns:soap=\"" + kEnvNs +
                                                  "\"><soap:Body><R><V>1</R>"),
                    Fails<korvane::EInvalidAnswer>("")},
        FailureCase{"TextAfterRoot",
                    LoopbackServer::HttpReply(200, "OK", Response("<R>1</R>") + "<second/>"),
                    Fails<korvane::EInvalidAnswer>("")},
        FailureCase{"InternalEntityDtd",
                    LoopbackServer::HttpReply(
                        200, "OK",
                        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY a \"aaaa\">"
                        "<!ENTITY b \"&a;&a;&a;&a;\">]><soap:Envelope xmlns:soap=\"" +
                            kEnvNs + "\"><soap:Body><R><V>&b;</V></R></soap:Body></soap:Envelope>"),
                    Fails<korvane::EInvalidAnswer>(
                        "Ungültige SOAP-Antwort: eine Dokumenttyp-Deklaration (DTD) ist in "
                        "SOAP-Nachrichten nicht erlaubt")},
        // A page's document type declaration is passed over unread, so the
        // page is named by its root; one with an internal subset, one before
        // an envelope and a second one are refused.
        FailureCase{"XhtmlPageWithDoctype",
                    LoopbackServer::HttpReply(
                        500, "Internal Server Error",
                        "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                        "Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
                        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>&nbsp;</body></html>"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot +
                                                   "http://www.w3.org/1999/xhtml:html gefunden")},
        FailureCase{"Html5PageWithDoctype",
                    LoopbackServer::HttpReply(200, "OK",
                                              "<!DOCTYPE html>\n<html><head><meta charset=utf-8>"),
                    Fails<korvane::EInvalidAnswer>(kWrongRoot + ":html gefunden")},
        FailureCase{
            "DoctypeWithInternalSubsetBeforePage",
            LoopbackServer::HttpReply(200, "OK",
                                      "<!DOCTYPE html [<!ENTITY e \"x\">]><html>&e;</html>"),
            Fails<korvane::EInvalidAnswer>(kDtdRefused)},
        FailureCase{"SecondDoctypeBeforePage",
                    LoopbackServer::HttpReply(200, "OK", "<!DOCTYPE a><!DOCTYPE html><html/>"),
                    Fails<korvane::EInvalidAnswer>(kDtdRefused)},
        FailureCase{"DoctypeAlone", LoopbackServer::HttpReply(200, "OK", "<!DOCTYPE html> "),
                    Fails<korvane::EInvalidAnswer>("Ungültige SOAP-Antwort")},
        FailureCase{"PublicDoctypeBeforeEnvelope",
                    LoopbackServer::HttpReply(200, "OK",
                                              "<!DOCTYPE soap:Envelope PUBLIC \"-//x//y\" \"z\">" +
                                                  Response("<R>1</R>")),
                    Fails<korvane::EInvalidAnswer>(kDtdRefused)},
        // The reader limits hold for what follows the declaration.
        FailureCase{"DoctypeBeforeARootPastALimit",
                    LoopbackServer::HttpReply(200, "OK",
                                              "<!DOCTYPE html><html" + ManyAttributes(300) + "/>"),
                    Fails<korvane::EXmlLimitExceeded>("")},
        FailureCase{"ExternalDtd",
                    LoopbackServer::HttpReply(
                        200, "OK",
                        "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><soap:Envelope xmlns:soap=\"" +
                            kEnvNs + "\"><soap:Body><R><V>1</V></R></soap:Body></soap:Envelope>"),
                    Fails<korvane::EInvalidAnswer>(
                        "Ungültige SOAP-Antwort: eine Dokumenttyp-Deklaration (DTD) ist in "
                        "SOAP-Nachrichten nicht erlaubt")}),
    korvane::test::CaseName);

// Bytes that are no text in the encoding the answer declares: the parser's
// message, on one line (korvane-cli prints errors as one line), and nothing
// written to stderr behind the caller's back.
TEST_F(Answer, BytesWrongForTheirEncodingFailQuietlyOnOneLine) {
    // The first body declares EUC-JP and holds bytes that form no character there. The second
    // declares nothing and so counts as UTF-8, in which FF and FE never occur.
    for (const std::string& body : {
             std::string("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><soap:Envelope "
                         "xmlns:soap=\"") +
                 kEnvNs + "\"><soap:Body><R>\x8e\xff\xff</R>",
             std::string("<soap:Envelope xmlns:soap=\"") + kEnvNs +
                 "\"><soap:Body><R>\xff\xfe</R></soap:Body></soap:Envelope>",
         }) {
        // The reply is set before the capture starts, so the capture covers little more than the
        // call itself.
        reply = LoopbackServer::HttpReply(200, "OK", body);
        ::testing::internal::CaptureStderr();
        try {
            Call();
            ADD_FAILURE() << "no error";
        } catch (const korvane::EInvalidAnswer& e) {
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
        // Fetching the text also ends the capture. That has to happen in every round, as
        // googletest allows just one stderr capture at a time.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// The body uses the entity, so a parser that resolved it would have to ask this server for
// /secret, and the server would have recorded that request.
TEST_F(Answer, ExternalEntityIsNeverFetched) {
    // The DTD names a document on this very server; it must not be asked for.
    reply = LoopbackServer::HttpReply(
        200, "OK",
        "<!DOCTYPE soap:Envelope [<!ENTITY ext SYSTEM \"" + server.URL("/secret") +
            "\">]><soap:Envelope xmlns:soap=\"" + kEnvNs +
            "\"><soap:Body><R><V>&ext;</V></R></soap:Body></soap:Envelope>");
    EXPECT_THROW(Call(), korvane::EInvalidAnswer);
    // ASSERT, because the next line reads element 0. The one request allowed is the POST of the
    // SOAP call itself.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "POST");
}

// Here the declaration has no internal subset and stands before a page, so it is passed over
// instead of refused. Even then the DTD it names must not be requested: the count stays at the one
// SOAP call.
TEST_F(Answer, DocumentTypeBeforeAPageFetchesNothing) {
    reply = LoopbackServer::HttpReply(
        200, "OK", "<!DOCTYPE html SYSTEM \"" + server.URL("/page.dtd") + "\"><html>&ext;</html>");
    EXPECT_THROW(Call(), korvane::EInvalidAnswer);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// What came instead of a SOAP answer travels with the refusal.
TEST_F(Answer, RefusalSaysWhatCame) {
    // Written out by hand to control the status line and headers, which the detail repeats. The
    // page is 42 bytes long including its final line feed, and Content-Length has to agree with
    // that.
    reply =
        "HTTP/1.1 500 Server Error\r\nContent-Type: text/html\r\nContent-Length: 42\r\n\r\n"
        "<html><title>Runtime Error</title></html>\n";
    try {
        Call();
        ADD_FAILURE() << "no error";
    } catch (const korvane::EInvalidAnswer& e) {
        EXPECT_EQ(e.what(), kWrongRoot + ":html gefunden");
        // Put together from the status line, the media type, the body's size and the page's title.
        // The message itself says just which root element was found.
        EXPECT_EQ(e.Detail(), "HTTP 500 Server Error, text/html, 42 bytes, title 'Runtime Error'");
        EXPECT_EQ(e.Status(), 500);
    }
    // The status line has no reason phrase, so the detail must supply the usual one for 503. With
    // no Content-Type sent, the media type is left out as well. The same server answers again,
    // since its handler reads `reply` anew.
    reply = "HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n";
    try {
        Call();
        ADD_FAILURE() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.Detail(), "HTTP 503 Service Unavailable, 0 bytes");
    }
}

// The size is given apart from the body and need not match it: the description must report the
// size even when the body's bytes are no longer there to look at.
struct DescriptionCase {
    const char* name;
    std::string contentType, body;
    std::size_t size;
    std::string description;
    friend void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerDescription : public ::testing::TestWithParam<DescriptionCase> {};

// Calls DescribeAnswer directly, without server or proxy. Status and reason are the same for all
// cases, so the expected texts differ only by type, size and title.
TEST_P(AnswerDescription, NamesStatusTypeSizeAndTitle) {
    const DescriptionCase& c = GetParam();
    EXPECT_EQ(korvane::soap::DescribeAnswer(502, "Bad Gateway", c.contentType, c.body, c.size),
              c.description);
}

// 47 bytes long, the size the cases that use it pass along.
const std::string kTitled = "<html><head><title>Fehler</title></head></html>";

// A title is shown only for text/html and application/xhtml+xml. To decide that, the spaces around
// the type and the parameters after the semicolon are dropped and letter case is ignored, yet the
// type is printed in its own case: " Text/HTML ; charset=utf-8" appears as "Text/HTML". The title
// is cut by characters, not bytes: of 100 "ä", two bytes each in UTF-8, 80 remain, followed by
// three dots.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerDescription,
    ::testing::Values(
        DescriptionCase{"SizeInGroups", "text/plain", "", 1234567,
                        "HTTP 502 Bad Gateway, text/plain, 1 234 567 bytes"},
        DescriptionCase{"NoMediaType", "", kTitled, 47, "HTTP 502 Bad Gateway, 47 bytes"},
        DescriptionCase{"TitleOfHtmlOnly", "text/xml", kTitled, 47,
                        "HTTP 502 Bad Gateway, text/xml, 47 bytes"},
        DescriptionCase{"TypeWithoutParameters", " Text/HTML ; charset=utf-8", kTitled, 47,
                        "HTTP 502 Bad Gateway, Text/HTML, 47 bytes, title 'Fehler'"},
        DescriptionCase{"XhtmlType", "application/xhtml+xml", kTitled, 47,
                        "HTTP 502 Bad Gateway, application/xhtml+xml, 47 bytes, title 'Fehler'"},
        // Bytes written over (no body given) show no title.
        DescriptionCase{"BodyGone", "text/html", "", 47,
                        "HTTP 502 Bad Gateway, text/html, 47 bytes"},
        DescriptionCase{
            "LongTitleCut", "text/html", "<title>" + Repeat("ä", 100) + "</title>", 300,
            "HTTP 502 Bad Gateway, text/html, 300 bytes, title '" + Repeat("ä", 80) + "...'"},
        DescriptionCase{"ControlsInTypeEscaped", "text/\x7fhtml", "", 0,
                        "HTTP 502 Bad Gateway, text/\\x7fhtml, 0 bytes"}),
    korvane::test::CaseName);

// The fault's children are written in mixed case on purpose (FaultCode, FAULTACTOR, Detail), so
// each must be found whatever its letter case.
TEST_F(Answer, FaultCarriesCodeActorAndDetail) {
    reply = LoopbackServer::HttpReply(
        500, "Internal Server Error",
        SoapEnvelope(
            "<soap:Fault><FaultCode>soap:Client</FaultCode><faultstring>Falsches "
            "Passwort für anna</faultstring><FAULTACTOR>http://gw.example/auth</FAULTACTOR>"
            "<Detail><e:Error xmlns:e=\"urn:e\"><e:Code>17</e:Code></e:Error></Detail>"
            "</soap:Fault>"));
    try {
        Call();
        FAIL() << "no fault raised";
    } catch (const korvane::ERemotableException& e) {
        EXPECT_STREQ(e.what(), "Falsches Passwort für anna");
        EXPECT_EQ(e.FaultCode(), "soap:Client");
        EXPECT_EQ(e.FaultActor(), "http://gw.example/auth");
        // The detail is what stands inside <Detail>, without that element. Comparing canonical
        // forms lets the same XML pass when it is merely written differently.
        EXPECT_EQ(korvane::test::CanonicalXml(e.FaultDetail()),
                  korvane::test::CanonicalXml(
                      "<e:Error xmlns:e=\"urn:e\"><e:Code>17</e:Code></e:Error>"));
    }
}

// The detail's XML as the answer wrote it: namespace declarations,
// attributes with what must be escaped, text, CDATA, comments, empty elements.
TEST_F(Answer, FaultDetailKeepsItsMarkup) {
    // &#10; in the attribute and &#13; in the text must still be references when the detail is
    // written out. A bare line feed in an attribute is read back as a space, and a bare carriage
    // return in text as a line feed. The processing instruction and "Ende" follow the element, so
    // the detail is more than one node.
    const std::string detail =
        "<e:Error xmlns:e=\"urn:e\" e:at=\"a&amp;b&lt;c&quot;d&#10;\" plain='x'>Text &amp; "
        "&lt;mehr&gt; &#13;<![CDATA[<roh>]]><!-- Hinweis --><e:Leer/><Grüße/></e:Error>"
        "<?pi data?>Ende";
    reply =
        LoopbackServer::HttpReply(500, "Internal Server Error",
                                  SoapEnvelope("<soap:Fault><faultstring>F</faultstring><detail>" +
                                               detail + "</detail></soap:Fault>"));
    try {
        Call();
        FAIL() << "no fault raised";
    } catch (const korvane::ERemotableException& e) {
        // The <d> around both sides makes a document of them; several nodes side by side, with
        // text among them, are not one.
        EXPECT_EQ(korvane::test::CanonicalXml("<d>" + e.FaultDetail() + "</d>"),
                  korvane::test::CanonicalXml("<d>" + detail + "</d>"));
        // Canonical XML turns CDATA sections into plain text and may leave comments out, so the
        // comparison above cannot show that either was kept. Both are looked for in the raw
        // detail.
        EXPECT_NE(e.FaultDetail().find("<![CDATA[<roh>]]>"), std::string::npos) << e.FaultDetail();
        EXPECT_NE(e.FaultDetail().find("<!-- Hinweis -->"), std::string::npos) << e.FaultDetail();
    }
}

// kFault has a faultcode and a faultstring only. What a fault leaves out reads as an empty string,
// not as an error.
TEST_F(Answer, FaultWithoutActorOrDetailLeavesThemEmpty) {
    reply = LoopbackServer::HttpReply(500, "Internal Server Error", kFault);
    try {
        Call();
        FAIL() << "no fault raised";
    } catch (const korvane::ERemotableException& e) {
        EXPECT_EQ(e.FaultCode(), "soap:Server");
        EXPECT_EQ(e.FaultActor(), "");
        EXPECT_EQ(e.FaultDetail(), "");
    }
}

// Callers can get the status as a number, without taking it out of the message.
TEST_F(Answer, StatusErrorKeepsTheStatusCode) {
    reply = Html(404, "Not Here");
    try {
        Call();
        FAIL() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(e.Status(), 404);
    }
    EXPECT_EQ(server.Requests().size(), 1u) << "nothing is retried";
}

// Answers to no question or to another one: "Ungültige SOAP-Antwort", with
// a detail that names what was expected and what came.
struct RefusedCase {
    // A body that is a proper SOAP envelope but does not answer a SendText call, with the detail
    // the refusal must carry.
    const char* name;
    std::string body;  // HTTP 200 body
    std::string detail;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerRefused : public Answer, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AnswerRefused, SaysWhatWasExpectedAndWhatCame) {
    reply = LoopbackServer::HttpReply(200, "OK", GetParam().body);
    try {
        // Kept so that a case wrongly accepted shows which text was taken for the answer.
        const std::string result = Call();
        ADD_FAILURE() << "taken as the result: '" << result << "'";
    } catch (const korvane::EInvalidAnswer& e) {
        // The message is the same in all these cases; only the detail tells them apart.
        EXPECT_STREQ(e.what(), "Ungültige SOAP-Antwort");
        EXPECT_EQ(e.Detail(), GetParam().detail);
    }
}

// An element named like another operation's response is refused by its name alone, even when it
// holds a SendTextResult. Wrappers such as <R> or <Antwort>, used in the AnswerResult cases, do
// not look like a response to some other call and are accepted.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerRefused,
    ::testing::Values(
        RefusedCase{"EmptyBody", SoapEnvelope(""),
                    "Antwortelement SendTextResponse erwartet, der SOAP-Body ist leer"},
        RefusedCase{"BodyWithOnlySpaceAndComments", SoapEnvelope("\n  <!-- nichts -->\n  "),
                    "Antwortelement SendTextResponse erwartet, der SOAP-Body ist leer"},
        RefusedCase{"ForeignResponse",
                    SoapEnvelope(korvane::test::OperationElement(
                        "QueryBalanceResponse", "<QueryBalanceResult>7.00</QueryBalanceResult>")),
                    "Antwortelement SendTextResponse erwartet, QueryBalanceResponse gefunden"},
        RefusedCase{
            "ForeignResponseHoldingTheDeclaredResult",
            SoapEnvelope(korvane::test::OperationElement("StornoOpenJobResponse",
                                                         "<SendTextResult>OK</SendTextResult>")),
            "Antwortelement SendTextResponse erwartet, StornoOpenJobResponse gefunden"},
        // Local names are compared; the prefix and namespace do not matter.
        RefusedCase{"ForeignResponsePrefixed",
                    SoapEnvelope("<m:QueryBalanceResponse xmlns:m=\"urn:m\"><m:R>1</m:R>"
                                 "</m:QueryBalanceResponse>"),
                    "Antwortelement SendTextResponse erwartet, QueryBalanceResponse gefunden"}),
    korvane::test::CaseName);

// The declared response in another namespace or under a prefix is the answer.
TEST_F(Answer, DeclaredResponseIsKnownByItsLocalName) {
    // The Info sibling matters: with two children the result cannot be found as the only child, so
    // SendTextResult too must be recognised by its local name under the foreign prefix.
    reply = LoopbackServer::HttpReply(
        200, "OK",
        SoapEnvelope("<m:SendTextResponse xmlns:m=\"urn:elsewhere\"><m:Info>i</m:Info>"
                     "<m:SendTextResult>OK</m:SendTextResult></m:SendTextResponse>"));
    EXPECT_EQ(Call(), "OK");
}

// Small answers are parsed whole, larger ones pulled in pieces; the outcome
// is the same either way. Each answer is read as it is and with 70 000
// spaces after the Envelope's start tag (or after the root, where there is
// no Envelope), which changes nothing a reader may report.
std::string Outcome(std::string_view body) {
    // Turns whatever happens into one string, so that two readings can be compared with a single
    // EXPECT_EQ. A fault has its own handler ahead of the general one, so that its code and detail
    // are compared as well as its message.
    try {
        // The reader is called without a proxy, so no declared response or result element plays a
        // part here, just the two general names.
        return "result " + korvane::soap::ReadAnswer(body, "Result;Return");
    } catch (const korvane::ERemotableException& e) {
        return std::string("fault ") + e.what() + " / " + e.FaultCode() + " / " + e.FaultDetail();
    } catch (const korvane::Exception& e) {
        // The type name is included because two different errors could carry the same message.
        return std::string(typeid(e).name()) + " " + e.what();
    }
}

// `body` is a copy that is changed and returned, so the caller still has the unpadded answer to
// compare with.
std::string Padded(std::string body) {
    const std::string spaces(70000, ' ');
    // The search includes the "<", so a DOCTYPE that mentions soap:Envelope does not match.
    const auto envelope = body.find("<soap:Envelope");
    // White space after the root element is allowed in XML, so the page keeps its meaning.
    if (envelope == std::string::npos) return body + spaces;
    // Looking for ">" from the envelope's position on skips the one that ends an XML declaration
    // or DOCTYPE. The spaces land just inside the Envelope. Ahead of an XML declaration they would
    // be an error and would change the outcome.
    return body.insert(body.find('>', envelope) + 1, spaces);
}

// Both readings must agree on failures too, down to the error's type and message, so an answer's
// size cannot change what a caller sees.
TEST(AnswerParsing, WholeAndPulledAnswersReadAlike) {
    // The literal is split before "e" because a hex escape takes in every hex digit that follows:
    // \xDFe would be read as one number. Latin-1 has the space as the same single byte as ASCII,
    // so Padded can insert into it.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><soap:Envelope xmlns:soap=\"" + kEnvNs +
        "\"><soap:Body><R><V>Gr\xFC\xDF" + "e</V></R></soap:Body></soap:Envelope>";
    // Sound answers and a fault come with broken ones: an element never closed, a second root, a
    // second envelope, a refused document type, a page in place of an envelope, and a UTF-8 lead
    // byte with nothing after it. Some errors lie before the inserted spaces and some behind them.
    const std::string answers[] = {
        Response("<SendTextResult>OK &amp; mehr</SendTextResult>"),
        kFault,
        latin1,
        Response("<R>offen"),
        SoapEnvelope("<A/>") + "<B/>",
        SoapEnvelope("<A/>") + SoapEnvelope("<B/>"),
        "<!DOCTYPE soap:Envelope [<!ENTITY e \"x\">]>" + Response("<R>&e;</R>"),
        "<html xmlns=\"urn:x\"><body>Fehler</body></html>",
        Response("<R>\xC3</R>"),
    };
    for (const std::string& body : answers) {
        // The start of the body names the answer in a failure report, as all of them run inside
        // one test.
        SCOPED_TRACE(body.substr(0, 80));
        const std::string padded = Padded(body);
        // Guards the premise of the comparison: the padded copy must be large enough to be pulled
        // in pieces. The 70000 spaces alone exceed 65536, so a change to the padding that falls
        // below it stops the test here.
        ASSERT_GT(padded.size(), 65536u);
        EXPECT_EQ(Outcome(padded), Outcome(body));
    }
}

}  // namespace
