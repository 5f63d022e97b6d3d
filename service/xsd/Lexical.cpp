#include "service/xsd/Lexical.h"

#include <algorithm>
#include <charconv>

namespace soap {
namespace {

constexpr char LowerChar(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr std::string_view kWhiteSpace = " \t\r\n";

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerChar);
    return out;
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::errc ParseXsdInt(std::string_view text, std::int32_t& value) noexcept {
    std::string_view digits = text;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::errc::invalid_argument;
    }
    // from_chars takes a minus sign but no plus sign.
    const std::string_view number = text.starts_with('+') ? digits : text;
    std::int32_t parsed = 0;
    const std::from_chars_result read =
        std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (read.ec != std::errc()) return read.ec;
    value = parsed;
    return std::errc();
}

}  // namespace soap
