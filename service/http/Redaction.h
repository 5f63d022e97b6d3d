// Secrets hidden by where they stand in an HTTP exchange, before it is
// shown (korvane-cli's --trace, the sandbox's view of a request): the
// content of elements and the values of attributes whose name holds "pass"
// (case ignored), the values of Authorization and Proxy-Authorization
// headers. Nothing else is touched, so a text that merely equals a password
// (a user name, a letter) stays readable. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvane::soap {

// What replaces a secret.
inline constexpr std::string_view Redacted = "***";

// Parameters whose value is a secret: the name holds "pass", case ignored.
bool IsPasswordLike(std::string_view parameterName) noexcept;

// Request line or status line and headers; credentials headers' values hidden.
std::string RedactHead(std::string_view head);
// A body as it is, with password-like elements' content and attributes'
// values hidden; XML or not, it is read by the same scan of its markup.
std::string RedactBody(std::string_view body);

}  // namespace korvane::soap
