// Numbers read from the command line, the JSON API and HTTP headers.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace korvane::sandbox {

// The whole of `text` as a number of type T, or nothing: an empty text, a
// value T cannot hold, white space or anything after the digits is no
// number. A sign is taken only where T is signed (from_chars' rule).
template <class T>
std::optional<T> ReadNumber(std::string_view text) noexcept {
    T value{};
    const char* const last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace korvane::sandbox
