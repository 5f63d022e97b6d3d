// The lexical helpers the SOAP layer, korvane-cli and korvane-sandbox share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <system_error>

#include "service/xsd/Lexical.h"

namespace {

// Pins down the small text helpers at their edges: integer parsing, ASCII case folding, trimming
// and the splitting of qualified names. The integer and name tests run tables of input and
// expected output, and print the input in quotes on failure so that blanks and empty strings can
// be seen. The helpers are called directly, with no server or shared state.
struct IntText {
    std::string_view text;
    // A value-initialised std::errc means success.
    std::errc error;
    std::int32_t value;
};

TEST(Lexical, XsdIntTakesOneSignAndDigitsOnly) {
    const IntText cases[] = {
        {"0", std::errc(), 0},
        {"+7", std::errc(), 7},
        {"-7", std::errc(), -7},
        {"007", std::errc(), 7},
        {"2147483647", std::errc(), 2147483647},
        {"-2147483648", std::errc(), INT32_MIN},
        {"+2147483648", std::errc::result_out_of_range, 0},
        {"-2147483649", std::errc::result_out_of_range, 0},
        {"", std::errc::invalid_argument, 0},
        {"+", std::errc::invalid_argument, 0},
        {"+-1", std::errc::invalid_argument, 0},
        {"-+1", std::errc::invalid_argument, 0},
        {"--1", std::errc::invalid_argument, 0},
        {" 1", std::errc::invalid_argument, 0},
        {"1 ", std::errc::invalid_argument, 0},
        {"1e3", std::errc::invalid_argument, 0},
        {"0x10", std::errc::invalid_argument, 0},
    };
    for (const IntText& c : cases) {
        // Starts at 0, so the failing rows, which expect 0, also show that no partial number is
        // left behind: "1e3" must not yield 1.
        std::int32_t value = 0;
        EXPECT_EQ(korvane::soap::ParseXsdInt(c.text, value), c.error) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
}

TEST(Lexical, CaseFoldsAsciiLettersOnly) {
    EXPECT_TRUE(korvane::soap::EqualsNoCase("Proxy-Authorization", "proxy-AUTHORIZATION"));
    EXPECT_FALSE(korvane::soap::EqualsNoCase("Result", "Results"));
    // C4 and E4 are Ä and ä in Latin-1, differing only by the 0x20 bit as ASCII letters do, yet
    // they must not match.
    EXPECT_FALSE(korvane::soap::EqualsNoCase("\xC4", "\xE4")) << "Latin-1 letters are not ASCII";
    EXPECT_EQ(korvane::soap::LowerAscii("HTTPS://Host\xC4"), "https://host\xC4");
}

TEST(Lexical, TrimsXmlWhiteSpaceAtBothEnds) {
    EXPECT_EQ(korvane::soap::TrimWhiteSpace(" \t\r\n a b \n"), "a b");
    EXPECT_EQ(korvane::soap::TrimWhiteSpace(" \t\r\n"), "");
    // Vertical tab and form feed count as space for isspace but not for XML.
    EXPECT_EQ(korvane::soap::TrimWhiteSpace("\v1\f"), "\v1\f") << "only XML's white space";
}

// The split libxml2 makes of an element's name, malformed ones included.
TEST(Lexical, QNameSplitsAtTheFirstColonWithTextOnBothSides) {
    struct Case {
        std::string_view qname, prefix, local;
    };
    // "a:b:c" splits at its first colon into "a" and "b:c". When either side of the colon would be
    // empty, as in ":b" or "a:", the whole text becomes the local name and the prefix stays empty.
    const Case cases[] = {
        {"tns:SendSoap", "tns", "SendSoap"},
        {"SendSoap", "", "SendSoap"},
        {"a:b:c", "a", "b:c"},
        {":b", "", ":b"},
        {"a:", "", "a:"},
        {":", "", ":"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const korvane::soap::QName split = korvane::soap::SplitQName(c.qname);
        EXPECT_EQ(split.prefix, c.prefix) << "'" << c.qname << "'";
        EXPECT_EQ(split.local, c.local) << "'" << c.qname << "'";
    }
}

}  // namespace
