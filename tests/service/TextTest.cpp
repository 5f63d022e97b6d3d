// Program text in a UTF-8 locale (the tests' C locale counts as one): the
// conversions to and from the wire hand the text back without copying it.
// And the one UTF-8 decoder, on the sequences at the edges of well-formed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "korvane/Errors.h"
#include "service/text/Text.h"

namespace {

// Long enough to live on the heap, so a copy would show as a new buffer.
const std::string kText =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus einer Antwort, lang genug f\xC3\xBCr den Heap";

TEST(Utf8Locale, SinkFormsHandBackTheSameBuffer) {
    std::string answer = kText;
    const char* buffer = answer.data();
    const std::string local = korvane::soap::Utf8ToLocal(std::move(answer));
    EXPECT_EQ(local, kText);
    EXPECT_EQ(local.data(), buffer);

    std::string argument = kText;
    buffer = argument.data();
    const std::string utf8 = korvane::soap::LocalToUtf8(std::move(argument));
    EXPECT_EQ(utf8.data(), buffer);

    std::string unused;
    EXPECT_EQ(korvane::soap::LocalAsUtf8(kText, unused).data(), kText.data());
    EXPECT_TRUE(unused.empty());
}

TEST(Utf8Locale, TextThatIsNoUtf8IsStillRefused) {
    std::string unused;
    for (const char* bad : {"a\xFF"
                            "b",
                            "cut \xC3", "\xC0\xAF"}) {
        EXPECT_THROW(korvane::soap::LocalToUtf8(std::string(bad)), korvane::ETextConversion) << bad;
        EXPECT_THROW(korvane::soap::LocalAsUtf8(bad, unused), korvane::ETextConversion) << bad;
    }
}

TEST(Utf8Decoder, TakesWellFormedSequencesAndNothingElse) {
    struct Row {
        std::string_view bytes;
        std::size_t length;
        char32_t codePoint;
    };
    const Row rows[] = {
        {"A", 1, U'A'},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},              // a continuation byte alone
        {"\xC0\xAF", 0, 0},          // overlong "/"
        {"\xE0\x9F\xBF", 0, 0},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xE2\x82", 0, 0},      // cut off at the end
        {"\xE2\x28\xAC", 0, 0},  // a continuation byte missing
    };
    for (const Row& row : rows) {
        const korvane::soap::Utf8Char ch = korvane::soap::DecodeUtf8(row.bytes, 0);
        EXPECT_EQ(ch.length, row.length) << testing::PrintToString(std::string(row.bytes));
        if (row.length != 0) {
            EXPECT_EQ(ch.codePoint, row.codePoint);
        }
    }
    EXPECT_EQ(korvane::soap::DecodeUtf8("a\xC3\xBC", 1).length, 2u) << "decodes at an offset";
}

}  // namespace
