// Base64: what the encoder writes is what the decoder reads, and text that is
// not padded base64 is refused rather than half decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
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
        const std::string text = korvane::soap::EncodeBase64(part);
        EXPECT_EQ(korvane::soap::DecodeBase64(text), part) << text;
    }
    EXPECT_EQ(korvane::soap::EncodeBase64(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
    EXPECT_EQ(korvane::soap::EncodeBase64(std::vector<std::uint8_t>{'a'}), "YQ==");
}

TEST(Base64, LengthsAroundTheEncodersBlocksRoundTrip) {
    // The encoder takes six bytes at a time where eight are left, three
    // otherwise, in blocks of 3 KiB: every way a length can end one.
    std::vector<std::uint8_t> bytes(3 * 3072 + 8);
    std::uint32_t seed = 7;
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::size_t size :
         {6u,    7u,    8u,    9u,    10u,   11u,   12u,   13u,   14u,   3070u, 3071u,
          3072u, 3073u, 3074u, 3075u, 3078u, 3079u, 6144u, 6145u, 6146u, 9224u}) {
        const std::span<const std::uint8_t> part(bytes.data(), size);
        std::string text = "<Data>";
        korvane::soap::AppendBase64(text, part);
        ASSERT_EQ(text.size(), 6 + korvane::soap::Base64Size(size)) << size;
        EXPECT_EQ(korvane::soap::DecodeBase64(text.substr(6)),
                  std::vector<std::uint8_t>(part.begin(), part.end()))
            << size;
        EXPECT_EQ(text.substr(6), korvane::soap::EncodeBase64(part)) << size;
    }
}

TEST(Base64, WhiteSpaceBetweenCharactersIsIgnored) {
    EXPECT_EQ(korvane::soap::DecodeBase64(" YW\r\nJj\tZA= =\n"),
              (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(Base64, RefusesTextThatIsNotPaddedBase64) {
    for (const char* text : {"YWJ",              // not a multiple of four
                             "YW=j",             // "=" before a character
                             "YQ==YWJj",         // padding before the last group
                             "Y===",             // three padding characters
                             "YW J*",            // character outside the alphabet
                             "YWJ-", "YWJ_"}) {  // the URL-safe alphabet is another encoding
        EXPECT_EQ(korvane::soap::DecodeBase64(text), std::nullopt) << text;
    }
}

}  // namespace
