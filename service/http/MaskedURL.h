// Hiding the credentials a URL may carry (http://user:password@host/...)
// before it is shown: every message, prompt, trace and log line that names
// a URL passes it through here. Pure functions, any thread.
//
// The userinfo is found by the URL's grammar: everything between "://" and
// the last "@" before the authority ends. A password may hold characters
// that would end the authority ("/", "?", "#"), so the first of those ends
// it only when what stands before it is a plain host (and port), or holds
// an "@" followed by one; otherwise the userinfo runs to the URL's last "@".
// Quotes, angle brackets and spaces never end it.
#pragma once

#include <string>
#include <string_view>

namespace korvane::soap {

// What replaces the userinfo part of a URL.
inline constexpr std::string_view MaskedUserInfo = "***";

// `url`, one whole URL, with its userinfo replaced by MaskedUserInfo.
std::string MaskedURL(std::string_view url);

// `text` with the userinfo of every URL in it ("scheme://userinfo@host")
// replaced by MaskedUserInfo; each URL ends at white space or the end of
// the text. A text that holds no such URL is unchanged.
std::string MaskUserInfo(std::string_view text);

}  // namespace korvane::soap
