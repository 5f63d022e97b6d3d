// How long an SMS text is and how many parts it takes: the GSM 7-bit
// alphabet with its two-septet extension characters, UCS-2 for anything
// else, and the edges of one part and of concatenated parts.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"
#include "tools/sandbox/gateway/SmsText.h"

namespace korvane::sandbox {
namespace {

// The pieces are UTF-8 characters of several bytes, which std::string(n, c) cannot repeat as it
// takes a single char.
std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// length counts septets for GSM 7-bit and 16-bit units for UCS-2, not bytes or visible characters.
// name becomes part of the test's name.
struct SmsCase {
    const char* name;
    std::string text;
    std::string_view encoding;
    std::size_t length;
    std::size_t parts;
};

class SmsTextTest : public ::testing::TestWithParam<SmsCase> {};

TEST_P(SmsTextTest, MeasuresLengthEncodingAndParts) {
    const SmsCase& c = GetParam();
    const SmsLength length = MeasureSms(c.text);
    EXPECT_EQ(length.Encoding(), c.encoding);
    EXPECT_EQ(length.Length(), c.length);
    EXPECT_EQ(length.Parts(), c.parts);
}

// One message holds 160 septets or 70 UCS-2 units; concatenated GSM parts hold 153, so 306 fills
// exactly two. 81 euro signs at two septets each make 162 and need a second part, while 35 emoji
// at two units each make 70 and still fit one. An empty text counts as one part.
INSTANTIATE_TEST_SUITE_P(
    Texts, SmsTextTest,
    ::testing::Values(
        SmsCase{"Empty", "", "GSM 7-bit", 0, 1},
        SmsCase{"GsmOnePartFull", std::string(160, 'a'), "GSM 7-bit", 160, 1},
        SmsCase{"GsmTwoParts", std::string(161, 'a'), "GSM 7-bit", 161, 2},
        SmsCase{"GsmFourHundred", std::string(400, 'a'), "GSM 7-bit", 400, 3},
        SmsCase{"GsmTwoFullParts", std::string(306, 'a'), "GSM 7-bit", 306, 2},
        SmsCase{"GsmExtensionCountsTwice", Repeated("\xE2\x82\xAC", 81), "GSM 7-bit", 162, 2},
        SmsCase{"GsmUmlauts", Repeated("\xC3\xA4", 160), "GSM 7-bit", 160, 1},
        SmsCase{"Ucs2OnePartFull", Repeated("\xD1\x8F", 70), "UCS-2", 70, 1},
        SmsCase{"Ucs2TwoParts", Repeated("\xD1\x8F", 71), "UCS-2", 71, 2},
        SmsCase{"Ucs2ByOneCharacter", std::string(100, 'a') + "\xD1\x8F", "UCS-2", 101, 2},
        SmsCase{"Ucs2SurrogatePairCountsTwice", Repeated("\xF0\x9F\x98\x80", 35), "UCS-2", 70, 1}),
    korvane::test::CaseName);

TEST(SmsText, FindsTheFirstControlCharacterButTabCrAndLf) {
    EXPECT_FALSE(MeasureSms("a\tb\r\nc").control);
    // The explicit length 4 is needed because the string would otherwise end at the NUL. The NUL
    // is reported, not the \x01 that follows later.
    EXPECT_EQ(MeasureSms(std::string("a\0b\x01", 4)).control, U'\0');
    // U+FFFF is a noncharacter rather than a control code, yet it is reported the same way.
    EXPECT_EQ(MeasureSms("\xEF\xBF\xBF").control, U'\uFFFF');
}

}  // namespace
}  // namespace korvane::sandbox
