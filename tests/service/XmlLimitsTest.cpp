// Reader limits: hostile answers just under and just over each limit, the
// same counts in other encodings and hidden in markup that holds no
// attributes, and the answers whose reading the limits must not change.
#include <gtest/gtest.h>
#include <iconv.h>

#include <ostream>
#include <string>

#include "korvane/Errors.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/XmlLimits.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

const std::string kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kOpen = "<soap:Envelope xmlns:soap=\"" + kEnvNs + "\"><soap:Body>";
const std::string kClose = "</soap:Body></soap:Envelope>";

std::string Answer(const std::string& inBody) { return kOpen + inBody + kClose; }

// " a0=\"\" a1=\"\" ..." : n attributes with names made from `name`.
std::string Attributes(std::size_t n, const std::string& name = "a",
                       const std::string& value = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += " " + name + std::to_string(i) + "=\"" + value + "\"";
    return out;
}

// " xmlns:p0=\"urn:0\" ...": n namespace declarations, prefixes from `from`.
std::string Declarations(std::size_t n, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < from + n; ++i)
        out += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return out;
}

// The same attributes as Attributes(n), quoted with ' to sit inside "...".
std::string QuotedAttributes(std::size_t n) {
    std::string out = Attributes(n);
    for (char& c : out) {
        if (c == '"') c = '\'';
    }
    return out;
}

// A result element nested so that the deepest element is at `depth`
// (Envelope 1, Body 2).
std::string Nested(std::size_t depth) {
    std::string open, close;
    for (std::size_t d = 3; d <= depth; ++d) {
        open += "<n>";
        close += "</n>";
    }
    return Answer(open + "ok" + close);
}

// `elements` elements in all, the Envelope and Body included.
std::string Elements(std::size_t elements) {
    std::string inner;
    inner.reserve(4 * elements);
    inner += "<R>";
    for (std::size_t i = 3; i < elements; ++i) inner += "<a/>";
    return Answer(inner + "</R>");
}

// The Envelope's own declaration and four elements nested in each other
// with 1023 more, and a fifth inside with `last`.
std::string ScopedDeclarations(std::size_t last) {
    std::string open, close;
    std::size_t from = 0;
    for (std::size_t each : {255, 256, 256, 256}) {
        open += "<s" + Declarations(each, from) + ">";
        close = "</s>" + close;
        from += each;
    }
    return Answer(open + "<t" + Declarations(last, from) + "/>" + close);
}

std::string Limited(std::string_view text, std::size_t value) {
    return korvane::soap::FormatMessage(text, {std::to_string(value)});
}

struct LimitCase {
    const char* name;
    std::string body;
    std::string error;  // the EXmlLimitExceeded text, "" when the answer reads
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReaderLimit, RefusesOnlyWhatPassesALimit) {
    const LimitCase& c = GetParam();
    try {
        korvane::soap::ReadAnswer(c.body, "Result;Return");
        EXPECT_EQ(c.error, "") << "read, but should be refused";
    } catch (const korvane::EXmlLimitExceeded& e) {
        EXPECT_EQ(e.what(), c.error);
    }
}

using korvane::soap::MaxAttributesPerElement;
using korvane::soap::MaxDepth;
using korvane::soap::MaxElements;
using korvane::soap::MaxNamespaceDeclarationsPerElement;
namespace message = korvane::soap::message;

const std::string kTooManyAttributes =
    Limited(message::TooManyAttributes, MaxAttributesPerElement.count);
const std::string kTooManyDeclarations =
    Limited(message::TooManyNamespaceDeclarations, MaxNamespaceDeclarationsPerElement.count);

INSTANTIATE_TEST_SUITE_P(
    Answers, ReaderLimit,
    ::testing::Values(
        LimitCase{"AttributesAtTheLimit",
                  Answer("<R" + Attributes(MaxAttributesPerElement.count) + "><V>1</V></R>"), ""},
        LimitCase{"AttributesOverTheLimit",
                  Answer("<R" + Attributes(MaxAttributesPerElement.count + 1) + "><V>1</V></R>"),
                  kTooManyAttributes},
        LimitCase{"SeventyThousandAttributes", Answer("<R" + Attributes(70'000) + "/>"),
                  kTooManyAttributes},
        LimitCase{"AttributesOnTheEnvelope",
                  "<soap:Envelope xmlns:soap=\"" + kEnvNs + "\"" +
                      Attributes(MaxAttributesPerElement.count + 1) + "><soap:Body/>" +
                      "</soap:Envelope>",
                  kTooManyAttributes},
        LimitCase{
            "DeclarationsAtTheLimit",
            Answer("<R" + Declarations(MaxNamespaceDeclarationsPerElement.count) + "><V>1</V></R>"),
            ""},
        LimitCase{"DeclarationsOverTheLimit",
                  Answer("<R" + Declarations(MaxNamespaceDeclarationsPerElement.count) +
                         " xmlns=\"urn:d\"><V>1</V></R>"),
                  kTooManyDeclarations},
        LimitCase{"TwoHundredThousandDeclarations", Answer("<R" + Declarations(200'000) + "/>"),
                  kTooManyDeclarations},
        // Declarations and attributes are counted apart.
        LimitCase{"BothAtTheLimit",
                  Answer("<R" + Attributes(MaxAttributesPerElement.count) +
                         Declarations(MaxNamespaceDeclarationsPerElement.count) + "/>"),
                  ""},
        LimitCase{"NamespacesInScopeAtTheLimit", ScopedDeclarations(0), ""},
        LimitCase{
            "NamespacesInScopeOverTheLimit", ScopedDeclarations(1),
            Limited(message::TooManyNamespacesInScope, korvane::soap::MaxNamespacesInScope.count)},
        // Declarations end with their element: siblings do not add up.
        LimitCase{"NamespacesOfSiblingsDoNotAddUp",
                  Answer("<R>" +
                         [] {
                             std::string s;
                             for (int i = 0; i < 8; ++i) s += "<s" + Declarations(256) + "/>";
                             return s;
                         }() +
                         "</R>"),
                  ""},
        LimitCase{"DepthAtTheLimit", Nested(MaxDepth.count), ""},
        LimitCase{"DepthOverTheLimit", Nested(MaxDepth.count + 1),
                  Limited(message::NestedTooDeep, MaxDepth.count)},
        LimitCase{"ElementsAtTheLimit", Elements(MaxElements.count), ""},
        LimitCase{"ElementsOverTheLimit", Elements(MaxElements.count + 1),
                  Limited(message::TooManyElements, MaxElements.count)},
        // What looks like attributes in comments, CDATA, processing
        // instructions and attribute values is none.
        LimitCase{"MarkupInCommentsAndValuesIsNotCounted",
                  Answer("<!--<x" + Attributes(300) + ">--><R a=\"x" + QuotedAttributes(300) +
                         "> -->\" b='\"'><?pi <x" + Attributes(300) + "?><V><![CDATA[<x" +
                         Attributes(300) + ">]]></V></R>"),
                  ""},
        LimitCase{"ValueWithGreaterThanDoesNotEndTheTag",
                  Answer("<R" + Attributes(MaxAttributesPerElement.count, "a", ">") + " z=\"\"/>"),
                  kTooManyAttributes}),
    [](const auto& info) { return std::string(info.param.name); });

// The text in another encoding, through iconv.
std::string Encode(const std::string& utf8, const char* charset) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    std::string out(utf8.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &toLeft);
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string Declared(const char* encoding, const std::string& rest) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>" + rest;
}

// A limit holds in whatever encoding the parser reads: a scan of the raw
// bytes alone would see no attributes in UTF-16 and none in UTF-7, where
// '<', '=' and '"' are base64 runs.
TEST(ReaderLimitEncoding, LimitsHoldInEveryEncodingTheParserReads) {
    const std::string over = Answer("<R" + Attributes(MaxAttributesPerElement.count + 1) + "/>");
    const std::string under = Answer("<R" + Attributes(MaxAttributesPerElement.count) + "/>");
    const struct {
        const char* name;
        std::string overBody, underBody;
    } cases[] = {
        {"Utf16LeWithBom", "\xFF\xFE" + Encode(over, "UTF-16LE"),
         "\xFF\xFE" + Encode(under, "UTF-16LE")},
        {"Utf16BeDeclared", Encode(Declared("UTF-16", over), "UTF-16BE"),
         Encode(Declared("UTF-16", under), "UTF-16BE")},
        {"Latin1Declared", Declared("ISO-8859-1", over), Declared("ISO-8859-1", under)},
        {"Utf7Declared", Declared("UTF-7", Encode(over, "UTF-7")),
         Declared("UTF-7", Encode(under, "UTF-7"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(korvane::soap::ReadAnswer(c.overBody, "Result"), korvane::EXmlLimitExceeded);
        EXPECT_EQ(korvane::soap::MeasureXml(c.underBody).attributes, MaxAttributesPerElement.count);
        EXPECT_NO_THROW(korvane::soap::ReadAnswer(c.underBody, "Result"));
    }
}

// A byte-order mark fixes UTF-16; a declaration that names another
// encoding would have libxml2 switch part-way, where the scan cannot
// follow, so the answer is refused.
TEST(ReaderLimitEncoding, DeclarationContradictingTheByteOrderMarkIsRefused) {
    const std::string body =
        "\xFF\xFE" + Encode(Declared("UTF-16BE", Answer("<R>1</R>")), "UTF-16LE");
    try {
        korvane::soap::ReadAnswer(body, "Result");
        ADD_FAILURE() << "no error";
    } catch (const korvane::EInvalidAnswer& e) {
        EXPECT_EQ(e.what(),
                  korvane::soap::FormatMessage(message::EncodingContradicted, {"UTF-16BE"}));
    }
}

// One run of character data, in text or CDATA, as long as an answer may be.
// Each body holds a run one byte over the limit ("x" and then the rest);
// turning "<R>x" into "<R/>" leaves a run exactly at the limit.
TEST(ReaderLimitText, TextUpToTheLimitPassesAndOneByteMoreIsRefused) {
    const std::size_t limit = korvane::soap::MaxTextLength.bytes;
    for (const bool cdata : {false, true}) {
        SCOPED_TRACE(cdata ? "CDATA" : "text");
        std::string body = kOpen + "<R>x" + (cdata ? "<![CDATA[" : "");
        body.append(limit, 'x');
        body += std::string(cdata ? "]]>" : "") + "</R>" + kClose;
        try {
            korvane::soap::CheckXmlLimits(body);
            ADD_FAILURE() << "not refused";
        } catch (const korvane::EXmlLimitExceeded& e) {
            EXPECT_EQ(e.what(), Limited(message::TextTooLong, limit));
        }
        body.replace(kOpen.size(), 4, "<R/>");
        EXPECT_NO_THROW(korvane::soap::CheckXmlLimits(body));
        EXPECT_EQ(korvane::soap::MeasureXml(body).textLength, limit);
    }
}

// Short texts are not walked at all; the shortest text that passes a limit
// (257 nested one-letter start tags) is still refused.
TEST(ReaderLimitText, ShortestTextPastALimitIsRefused) {
    std::string tags;
    for (std::size_t i = 0; i <= MaxDepth.count; ++i) tags += "<a>";
    try {
        korvane::soap::CheckXmlLimits(tags);
        ADD_FAILURE() << "not refused";
    } catch (const korvane::EXmlLimitExceeded& e) {
        EXPECT_EQ(e.what(), Limited(message::NestedTooDeep, MaxDepth.count));
    }
    EXPECT_NO_THROW(korvane::soap::CheckXmlLimits(tags.substr(3)));
}

// A document type declaration ends the scan; the parser refuses it with
// its own text, whatever follows.
TEST(ReaderLimitText, DoctypeIsRefusedAsSuchEvenBeforeAHostileTag) {
    const std::string body = "<!DOCTYPE x [<!ATTLIST R" + Attributes(300) + ">]>" +
                             Answer("<R" + Attributes(300) + "/>");
    try {
        korvane::soap::ReadAnswer(body, "Result");
        ADD_FAILURE() << "no error";
    } catch (const korvane::EXmlLimitExceeded& e) {
        ADD_FAILURE() << e.what();
    } catch (const korvane::EInvalidAnswer& e) {
        EXPECT_EQ(e.what(), korvane::soap::FormatMessage(message::DocumentTypeRefused, {}));
    }
}

}  // namespace
