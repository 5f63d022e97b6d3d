// The checks of a URL the transport is to use: the scheme http or https
// and a URL libcurl can parse, with messages that name it masked.
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::soap {

// Why `url` cannot be used, as the whole message with `shown` (the URL in
// program text) in it: a scheme other than http or https (case ignored),
// or a URL that is malformed (a bad port, a space, a control character,
// ...); std::nullopt when it can be used.
std::optional<std::string> HttpURLProblem(const std::string& url, std::string_view shown);
// EInvalidURL with HttpURLProblem's message (the URL's credentials masked),
// if there is one.
void RequireHttpURL(const std::string& url);

}  // namespace korvane::soap
