// The request of a SendText call as the server receives it: request line,
// the headers the program adds, the envelope, and how text is carried.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "service/soap/EnvelopeWriter.h"
#include "service/soap/HTTPRIO.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

using korvane::test::CanonicalXml;
using korvane::test::El;
using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::RequestEnvelope;

// Sends calls through a real proxy to a loopback server and compares what arrived with the
// expected headers, target and envelope. The fixture holds the server and a standard SendText
// call, and the parameterised suites derive from it to vary the text or the endpoint. Text that
// cannot be carried must throw before a connection is opened, which the server's connection count
// shows. The last part needs no server: it compares the proxy's EnvelopeWriter with
// WriteRequestEnvelope for each operation, errors included.
class Request : public korvane::test::LoopbackTest {
  protected:
    // One SendText call with SMSText `text`; returns the request the server saw.
    RecordedRequest SendTextWith(const std::string& text) {
        auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
        EXPECT_EQ(proxy->SendText("anna", "geheim", "Titel", "Ich", "+49170", text, "18", ""),
                  "ok");
        auto requests = server.Requests();
        // This check does not stop the function, so the return below still guards against calling
        // back() on an empty list.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
    // Expected children of SendText for the same fixed arguments as SendTextWith. The two must be
    // changed together, and the order here is the order the envelope must have.
    static std::string SendTextChildren(const std::string& text) {
        return El("User", "anna") + El("Password", "geheim") + El("Caption", "Titel") +
               El("Sender", "Ich") + El("Recipient", "+49170") + El("SMSText", text) +
               El("SmsTyp", "18") + El("SendDate", "");
    }

    // A member, so each test starts with a server that has seen no requests or connections.
    LoopbackServer server{korvane::test::AnswerEveryCallWith("ok")};
};

TEST_F(Request, IsAPostWithTheProgramsHeaders) {
    RecordedRequest r = SendTextWith("Hallo");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/send.asmx");
    // Cuts the raw request at its first line break to check the request line as sent, HTTP version
    // included.
    EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), "POST /send.asmx HTTP/1.1");
    EXPECT_EQ(r.Header("soapaction"), korvane::test::QuotedActionOf("SendText"));
    EXPECT_EQ(r.Header("content-type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(r.Header("accept"), "text/xml");
    EXPECT_EQ(r.Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
    // With an Expect header a client may hold the body back until the server answers; its absence
    // shows that no such pause is asked for.
    EXPECT_EQ(r.Header("expect"), "") << "the body goes with the request";
    EXPECT_EQ(r.Header("authorization"), "") << "no credentials unless prompted";
    // The length counts bytes of the encoded body, not characters.
    EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
}

TEST_F(Request, EnvelopeIsDocumentStyleWithAllParametersInOrder) {
    RecordedRequest r = SendTextWith("Hallo");
    // Both sides go through CanonicalXml, so the test does not hang on how the XML happens to be
    // spelled.
    EXPECT_EQ(CanonicalXml(r.body),
              CanonicalXml(RequestEnvelope("SendText", SendTextChildren("Hallo"))));
    korvane::test::ExpectDocumentStyleShape(r.body, NS_send::ServiceNamespace);
}

TEST_F(Request, AllEmptyStringsStillGiveEveryElementEmpty) {
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_EQ(proxy->SendText("", "", "", "", "", "", "", ""), "ok");
    auto r = server.Requests().at(0);
    std::string children;
    for (const char* name :
         {"User", "Password", "Caption", "Sender", "Recipient", "SMSText", "SmsTyp", "SendDate"}) {
        // An empty argument must still give its element, since leaving it out would change the
        // request's shape.
        children += El(name, "");
    }
    EXPECT_EQ(CanonicalXml(r.body), CanonicalXml(RequestEnvelope("SendText", children)));
}

// Texts that must reach the server as the same characters, escaped where XML
// needs it and UTF-8 encoded.
struct CarriedText {
    const char* name;
    std::string text;
    std::string onTheWire;  // a piece the raw body must hold ("" for none)
    friend void PrintTo(const CarriedText& c, std::ostream* os) { *os << c.name; }
};

// Derives from the fixture as well as the parameter interface, so the cases can use SendTextWith.
class TextOnTheWire : public Request, public ::testing::WithParamInterface<CarriedText> {};

TEST_P(TextOnTheWire, ArrivesUnchanged) {
    const CarriedText& c = GetParam();
    RecordedRequest r = SendTextWith(c.text);
    EXPECT_EQ(CanonicalXml(r.body),
              CanonicalXml(RequestEnvelope("SendText", SendTextChildren(c.text))));
    // The canonical comparison shows that the content is right; this one looks at the raw bytes to
    // see how it was escaped or encoded.
    if (!c.onTheWire.empty()) {
        EXPECT_NE(r.body.find(c.onTheWire), std::string::npos) << r.body;
    }
}

// A carriage return must go out as &#13; because an XML parser turns a raw CR LF or lone CR into a
// line feed. Text that already looks like an entity is escaped again: "&amp;" travels as
// "&amp;amp;", so the receiver gets the five characters back and not a bare ampersand.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextOnTheWire,
    ::testing::Values(CarriedText{"Ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                      CarriedText{"LessThan", "a < b", "a &lt; b"},
                      CarriedText{"MarkupLookalike", "<SMSText>x</SMSText>", "&lt;SMSText"},
                      CarriedText{"Umlauts", "Grüße für Jürgen",
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e"},
                      CarriedText{"EuroAndEmoji", "5 € \xF0\x9F\x98\x80", "\xE2\x82\xAC"},
                      CarriedText{"CarriageReturnLineFeed", "Zeile 1\r\nZeile 2", "&#13;"},
                      CarriedText{"LoneCarriageReturn", "a\rb", "&#13;"},
                      CarriedText{"TabAndLineFeed", "a\tb\nc", ""},
                      CarriedText{"SurroundingSpaces", "  a  ", ">  a  <"},
                      CarriedText{"EntityLookalike", "&amp; &#65;", "&amp;amp; &amp;#65;"}),
    korvane::test::CaseName);

// Program text that UTF-8 XML cannot carry fails before anything is sent.
struct UncarriedText {
    const char* name;
    std::string text;
    friend void PrintTo(const UncarriedText& c, std::ostream* os) { *os << c.name; }
};

class TextNotCarried : public Request, public ::testing::WithParamInterface<UncarriedText> {};

TEST_P(TextNotCarried, FailsBeforeAnyRequest) {
    // SendTextWith cannot be used here, as it expects a successful call and one request.
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    EXPECT_THROW(proxy->SendText("anna", "geheim", "", "", "", GetParam().text, "18", ""),
                 korvane::ETextConversion);
    // No connection at all, so the text is checked before the transport starts.
    EXPECT_EQ(server.Connections(), 0);
}

// The byte cases each break UTF-8 differently: C0 AF is an overlong slash, ED A0 80 encodes the
// surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code point. The control
// characters and U+FFFE are well-formed UTF-8 but not allowed in XML 1.0. The NUL case gives its
// length of 3, since the string would otherwise end after the a.
INSTANTIATE_TEST_SUITE_P(Texts, TextNotCarried,
                         ::testing::Values(UncarriedText{"Latin1ByteNotUtf8",
                                                         "Gr\xFC\xDF"
                                                         "e"},
                                           UncarriedText{"TruncatedSequence", "ab\xE2\x82"},
                                           UncarriedText{"OverlongSlash", "\xC0\xAF"},
                                           UncarriedText{"EncodedSurrogate", "\xED\xA0\x80"},
                                           UncarriedText{"BeyondUnicode", "\xF4\x90\x80\x80"},
                                           UncarriedText{"ControlCharacterSOH", "a\x01z"},
                                           UncarriedText{"VerticalTab", "a\vb"},
                                           UncarriedText{"Escape", "\x1B[1m"},
                                           UncarriedText{"NulByte", std::string("a\0b", 3)},
                                           UncarriedText{"NonCharacterFFFE", "\xEF\xBF\xBE"}),
                         korvane::test::CaseName);

TEST_F(Request, BadTextInAnyParameterIsFound) {
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    // The bad byte sits in the first parameter here, in the last one next, and then in the second
    // element of a string array, so a check of SMSText alone would not pass.
    EXPECT_THROW(proxy->SendText("anna\xFF", "", "", "", "", "", "", ""), korvane::ETextConversion);
    EXPECT_THROW(proxy->SendText("", "", "", "", "", "", "", "\x02"), korvane::ETextConversion);
    EXPECT_THROW(proxy->Korvane("", "", "", "", {"ok", "\xFF"}, "", 0, nullptr),
                 korvane::ETextConversion);
    EXPECT_EQ(server.Connections(), 0);
}

// The request target is the endpoint URL's path with its query.
struct EndpointPath {
    const char* name;
    const char* path;    // appended to http://127.0.0.1:PORT
    const char* target;  // request target the server sees
    friend void PrintTo(const EndpointPath& c, std::ostream* os) { *os << c.name; }
};

class RequestTarget : public Request, public ::testing::WithParamInterface<EndpointPath> {};

TEST_P(RequestTarget, IsThePathAndQuery) {
    // The path is joined to the server's address, and the query must arrive with its escapes
    // untouched: a%20b stays a%20b. An empty path is requested as a single slash.
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL(GetParam().path));
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "ok");
    EXPECT_EQ(server.Requests().at(0).target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Paths, RequestTarget,
                         ::testing::Values(EndpointPath{"DefaultPath", "/send.asmx", "/send.asmx"},
                                           EndpointPath{"DeeperPath", "/gw/v1/send.asmx",
                                                        "/gw/v1/send.asmx"},
                                           EndpointPath{"WithQuery", "/send.asmx?key=a%20b&x=1",
                                                        "/send.asmx?key=a%20b&x=1"},
                                           EndpointPath{"NoPath", "", "/"}),
                         korvane::test::CaseName);

TEST_F(Request, UppercaseSchemeIsAccepted) {
    std::string url = server.URL();
    // Overwrites the four letters of "http", leaving the rest of the URL as it was.
    url.replace(0, 4, "HTTP");
    auto proxy = NS_send::CreateSendSoapProxy(false, url);
    EXPECT_EQ(proxy->QueryBalance("anna", "geheim"), "ok");
}

// A SOAP action ends up inside the SOAPAction header's quotes; one that
// holds a line break would start a header of its own, so none is sent.
TEST_F(Request, ActionWithAControlCharacterIsNeverSent) {
    // Covers CR LF, a lone line feed, and DEL (0x7F), which is a control character although it
    // lies above the printable range.
    for (const char* action : {"urn:a\r\nX-Injected: yes", "urn:a\nb", "urn:\x7f"}) {
        try {
            // Calls the header builder directly, since the actions of the registered contract are
            // fixed.
            korvane::soap::SoapRequestHeaders(action, true);
            ADD_FAILURE() << "sent " << action;
        } catch (const korvane::Exception& e) {
            // Looks for the German word for control characters, so that some other
            // korvane::Exception does not pass for this refusal.
            EXPECT_NE(std::string(e.what()).find("Steuerzeichen"), std::string::npos) << e.what();
            // The message quotes the action, so its line break must not appear raw there either.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "escaped";
        }
    }
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace

// The proxy's envelope writer (markup made once per operation, each value
// escaped in one pass) writes every operation's envelope byte for byte as
// WriteRequestEnvelope does, and fails with the same error where that fails.
namespace envelope_parity {

using korvane::test::Outcome;

// Builds an argument of the type a parameter asks for. Variant 0 gives the empty or lowest value,
// and the others give filled ones. Only integers tell variants 1 and 2 apart, and strings ignore
// the variant and take the text as it is.
korvane::Value Sample(korvane::ParamType type, const std::string& text, int variant) {
    switch (type) {
        case korvane::ParamType::String:
            return text;
        case korvane::ParamType::Int:
            return variant == 0 ? INT32_MIN : variant == 1 ? 0 : INT32_MAX;
        case korvane::ParamType::StringArray:
            return variant == 0 ? korvane::TStringDynArray{}
                                : korvane::TStringDynArray{"a", text, "&"};
        case korvane::ParamType::ByteArray:
            // The text's bytes are taken over unchecked, so texts that are invalid as strings
            // still make valid binary data.
            return variant == 0 ? korvane::TByteDynArray{}
                                : korvane::TByteDynArray(text.begin(), text.end());
        case korvane::ParamType::DateTime:
            // Variant 0 is a date without a value; the others share one fixed time with a zone
            // offset.
            if (variant == 0) return korvane::OptionalDateTime{};
            return korvane::OptionalDateTime{
                korvane::TXSDateTime::Parse("2026-12-22T14:05:09+01:00")};
    }
    // Reached only for a type outside the cases above, as each of them returns.
    return text;
}

TEST(EnvelopeWriter, WritesWhatWriteRequestEnvelopeWritesForEveryOperation) {
    // The first six texts can be carried and the last four cannot, so both results and errors get
    // compared. The 3000 characters followed by an ampersand put the only escape at the end of a
    // long run. The umlaut text is one string made of two literals, split because the e would
    // extend the hex escape.
    const std::string texts[] = {"",
                                 "plain",
                                 "Hallo & willkommen <3> \"zitiert\" 'x'",
                                 "Zeile 1\r\nZeile 2\ta",
                                 "Gr\xC3\xBC\xC3\x9F"  // NOLINT(bugprone-suspicious-missing-comma)
                                 "e 5 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                 std::string(3000, 'x') + "&",
                                 "a\x01z",
                                 "ab\xE2\x82",
                                 "\xEF\xBF\xBE",
                                 std::string("a\0b", 3)};
    // Reusing the writer matters: markup kept from one operation or namespace would show up as a
    // difference in a later comparison.
    korvane::soap::EnvelopeWriter writer;  // one writer for all, as a proxy keeps it
    int compared = 0;
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        for (const std::string& text : texts) {
            for (int variant = 0; variant < 3; ++variant) {
                std::vector<korvane::Value> args;
                for (const auto& p : op.params) args.push_back(Sample(p.type, text, variant));
                // The second namespace holds characters that need escaping in an attribute value,
                // and alternating the two makes the writer change namespace on each call.
                for (const std::string_view nameSpace : {"urn:a", "urn:b&\"<"}) {
                    // Running both calls inside Outcome lets a failure be compared in the same way
                    // as a result.
                    EXPECT_EQ(Outcome([&] { return writer.Write(op, args, nameSpace); }),
                              Outcome([&] {
                                  return korvane::soap::WriteRequestEnvelope(op, args, nameSpace);
                              }))
                        << op.name << " with " << text.substr(0, 40);
                    // Each operation adds 10 texts × 3 variants × 2 namespaces = 60 comparisons.
                    ++compared;
                }
            }
        }
        // Arguments that do not match: the same error.
        std::vector<korvane::Value> wrong(op.params.size(), korvane::Value(std::int32_t{1}));
        // The list has the right length but holds integers throughout. Putting a byte array first
        // gives a mismatch even where the first parameter is an integer.
        if (!op.params.empty()) wrong[0] = korvane::Value(korvane::TByteDynArray{});
        EXPECT_EQ(Outcome([&] { return writer.Write(op, wrong, "urn:a"); }),
                  Outcome([&] { return korvane::soap::WriteRequestEnvelope(op, wrong, "urn:a"); }));
        // Too few arguments, for any operation that has parameters; for one that has none, this is
        // a matching call.
        const std::vector<korvane::Value> none;
        EXPECT_EQ(Outcome([&] { return writer.Write(op, none, "urn:a"); }),
                  Outcome([&] { return korvane::soap::WriteRequestEnvelope(op, none, "urn:a"); }));
    }
    // Guards against an empty operation table, with which the loops would pass without comparing
    // anything.
    EXPECT_GT(compared, 0);
}

}  // namespace envelope_parity
