// Program text in a UTF-8 locale (the tests' C locale counts as one): the
// conversions to and from the wire hand the text back without copying it.
#include <gtest/gtest.h>

#include <string>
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
    const std::string local = soap::Utf8ToLocal(std::move(answer));
    EXPECT_EQ(local, kText);
    EXPECT_EQ(local.data(), buffer);

    std::string argument = kText;
    buffer = argument.data();
    const std::string utf8 = soap::LocalToUtf8(std::move(argument));
    EXPECT_EQ(utf8.data(), buffer);

    std::string unused;
    EXPECT_EQ(soap::LocalAsUtf8(kText, unused).data(), kText.data());
    EXPECT_TRUE(unused.empty());
}

TEST(Utf8Locale, TextThatIsNoUtf8IsStillRefused) {
    std::string unused;
    for (const char* bad : {"a\xFF"
                            "b",
                            "cut \xC3", "\xC0\xAF"}) {
        EXPECT_THROW(soap::LocalToUtf8(std::string(bad)), soap::ETextConversion) << bad;
        EXPECT_THROW(soap::LocalAsUtf8(bad, unused), soap::ETextConversion) << bad;
    }
}

}  // namespace
