/*
 * Measures a text for both SMS encodings in one pass and turns the length into parts. Septets and
 * UTF-16 units are counted side by side, so when a character outside both GSM tables turns up, the
 * UTF-16 count is already right and nothing is read again. Parts() then uses the count and limits
 * of the encoding that holds.
 */
#include "tools/sandbox/gateway/SmsText.h"

#include <algorithm>
#include <vector>

#include "service/text/Text.h"

namespace korvane::sandbox {
namespace {

// The GSM 7-bit default alphabet and the characters of its extension table,
// which take an escape septet each.
constexpr std::string_view kGsmBasic =
    "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
constexpr std::string_view kGsmExtension = "\f^{}\\[~]|€";

// Sorted, because Contains does a binary search. An undecodable byte becomes U+FFFD and moves the
// loop on by one, so it ends.
std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const korvane::soap::Utf8Char ch = korvane::soap::DecodeUtf8(text, i);
        points.push_back(ch.length == 0 ? U'\uFFFD' : ch.codePoint);
        i += ch.length == 0 ? 1 : ch.length;
    }
    std::sort(points.begin(), points.end());
    return points;
}

bool Contains(const std::vector<char32_t>& sorted, char32_t cp) {
    return std::binary_search(sorted.begin(), sorted.end(), cp);
}

std::size_t PartsOf(std::size_t length, std::size_t onePart, std::size_t perPart) {
    if (length <= onePart) return 1;
    // Rounds up: 306 septets give (306 + 152) / 153 = 2 parts, 307 give 3.
    return (length + perPart - 1) / perPart;
}

}  // namespace

std::size_t SmsLength::Parts() const noexcept {
    return gsm ? PartsOf(septets, GsmSeptetsInOnePart, GsmSeptetsPerPart)
               : PartsOf(utf16Units, Ucs2UnitsInOnePart, Ucs2UnitsPerPart);
}

SmsLength MeasureSms(std::string_view utf8) {
    static const std::vector<char32_t> basic = CodePoints(kGsmBasic);
    static const std::vector<char32_t> extension = CodePoints(kGsmExtension);
    SmsLength length;
    for (std::size_t i = 0; i < utf8.size();) {
        const korvane::soap::Utf8Char ch = korvane::soap::DecodeUtf8(utf8, i);
        const char32_t cp = ch.length == 0 ? U'\uFFFD' : ch.codePoint;
        i += ch.length == 0 ? 1 : ch.length;
        // A form feed is reported here yet still counts as GSM below; a tab is not reported, but
        // is in neither table and makes the text UCS-2.
        if (!length.control && ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') ||
                                cp == 0xFFFE || cp == 0xFFFF)) {
            length.control = cp;
        }
        // Above U+FFFF a character takes a surrogate pair.
        length.utf16Units += cp > 0xFFFF ? 2 : 1;
        if (!length.gsm) continue;
        if (Contains(basic, cp)) {
            length.septets += 1;
        } else if (Contains(extension, cp)) {
            length.septets += 2;
        } else {
            length.gsm = false;
        }
    }
    return length;
}

}  // namespace korvane::sandbox
