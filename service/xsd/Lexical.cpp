/*
 * Compares and lowers ASCII text, trims XML white space, reads signed 32-bit decimals and splits
 * qualified names. Trimming and splitting return views into the caller's text, so the results live
 * no longer than it does.
 */
#include "service/xsd/Lexical.h"

#include <algorithm>
#include <charconv>

namespace korvane::soap {
namespace {

constexpr char LowerChar(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    // The four-iterator form also compares lengths, so "ab" and "abc" differ without a read past
    // either end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerChar);
    return out;
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    while (!text.empty() && IsXmlWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::errc ParseXsdInt(std::string_view text, std::int32_t& value) noexcept {
    std::string_view digits = text;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    // Checked before from_chars, which would stop at the first non-digit and report success: "12x"
    // would read as 12. As only one sign is removed, "+-5" fails here as well.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::errc::invalid_argument;
    }
    // from_chars takes a minus sign but no plus sign.
    const std::string_view number = text.starts_with('+') ? digits : text;
    std::int32_t parsed = 0;
    const std::from_chars_result read =
        std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (read.ec != std::errc()) return read.ec;
    // Reached only on success, so a failed read, such as 2147483648, leaves the caller's value
    // untouched.
    value = parsed;
    return std::errc();
}

QName SplitQName(std::string_view qname) noexcept {
    const auto colon = qname.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size())
        return {{}, qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

}  // namespace korvane::soap
