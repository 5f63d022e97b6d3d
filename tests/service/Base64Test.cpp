// Base64: what the encoder writes is what the decoder reads, and text that is
// not padded base64 is refused rather than half decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/xsd/Base64.h"

namespace {

TEST(Base64, EveryPaddingLengthRoundTrips) {
    // 0, 1 and 2 bytes after the last whole group of three; all byte values.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(256);
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + size);
        const std::string text = soap::EncodeBase64(part);
        EXPECT_EQ(soap::DecodeBase64(text), part) << text;
    }
    EXPECT_EQ(soap::EncodeBase64(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
    EXPECT_EQ(soap::EncodeBase64(std::vector<std::uint8_t>{'a'}), "YQ==");
}

TEST(Base64, WhiteSpaceBetweenCharactersIsIgnored) {
    EXPECT_EQ(soap::DecodeBase64(" YW\r\nJj\tZA= =\n"),
              (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(Base64, RefusesTextThatIsNotPaddedBase64) {
    for (const char* text : {"YWJ",              // not a multiple of four
                             "YW=j",             // "=" before a character
                             "YQ==YWJj",         // padding before the last group
                             "Y===",             // three padding characters
                             "YW J*",            // character outside the alphabet
                             "YWJ-", "YWJ_"}) {  // the URL-safe alphabet is another encoding
        EXPECT_EQ(soap::DecodeBase64(text), std::nullopt) << text;
    }
}

}  // namespace
