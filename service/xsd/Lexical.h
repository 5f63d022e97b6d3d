// Reading the lexical forms that protocol text is made of: names compared
// without regard to case (XML names, HTTP header names, URL schemes, all
// ASCII, so the locale plays no part), XML white space around a value,
// xsd:int and xsd:QName. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace korvane::soap {

// Equal when ASCII letters are folded to lower case; other bytes as they are.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
// The text with ASCII letters in lower case.
std::string LowerAscii(std::string_view text);

// XML white space: space, tab, CR, LF.
constexpr bool IsXmlWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// The text without XML white space at either end.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;

// Reads an xsd:int written as one optional sign (+ or -) and decimal digits,
// nothing else (no white space). std::errc() on success,
// std::errc::invalid_argument when the text is no such number,
// std::errc::result_out_of_range when it lies outside 32 bits.
std::errc ParseXsdInt(std::string_view text, std::int32_t& value) noexcept;

// A qualified name split the way libxml2 splits an element's name: at the
// first colon when there is text on both sides of it ("tns:Send" -> "tns",
// "Send"). A name that begins or ends with a colon has no prefix and is all
// local part (":Send", "tns:"); further colons stay in the local part
// ("a:b:c" -> "a", "b:c"). Both parts are views into `qname`.
struct QName {
    std::string_view prefix;
    std::string_view local;
};
QName SplitQName(std::string_view qname) noexcept;

}  // namespace korvane::soap
