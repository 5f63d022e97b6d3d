// JSON strings written directly must read exactly as nlohmann::json's own
// dump of them: stored rows written either way have to look the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/sandbox/common/JsonText.h"

namespace korvane::sandbox {
namespace {

std::string Dumped(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonTextTest, WritesWellFormedTextAsTheLibraryDumpsIt) {
    std::string everyByteBelow0x80;
    for (int c = 0; c < 0x80; ++c) everyByteBelow0x80 += static_cast<char>(c);
    for (const std::string& text :
         {std::string(), std::string("plain"), std::string("\"quoted\" back\\slash /"),
          std::string("tab\tline\nreturn\rfeed\fbell\a"), std::string("nul\0in", 6),
          everyByteBelow0x80, std::string("Grüße € 𝄞 \u200e \xc2\x85 \xef\xbf\xbf")}) {
        std::string out = "[";
        ASSERT_TRUE(AppendJsonString(out, text)) << text;
        EXPECT_EQ(out, "[" + Dumped(text));
    }
}

TEST(JsonTextTest, LeavesTextThatIsNotUtf8ToTheLibrary) {
    for (const char* text : {"\xff", "cut \xe2\x82", "overlong \xc0\xaf", "surrogate \xed\xa0\x80",
                             "past \xf4\x90\x80\x80"}) {
        std::string out = "x";
        EXPECT_FALSE(AppendJsonString(out, text)) << text;
        EXPECT_EQ(out, "x");
    }
}

}  // namespace
}  // namespace korvane::sandbox
