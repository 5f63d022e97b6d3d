// HTTP status codes the library acts on, and the reason phrases of status
// lines: the standard's for a code, the server's own from its status line.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvane::soap {

// HTTP status values the library acts on.
namespace http_status {
inline constexpr int OK = 200;
inline constexpr int MultipleChoices = 300;  // the first that is not a success
inline constexpr int Unauthorized = 401;
inline constexpr int ProxyAuthenticationRequired = 407;
inline constexpr int InternalServerError = 500;
}  // namespace http_status

// The phrase the HTTP standard gives a status code, or the name of its class
// for a code the standard does not name.
std::string_view StandardReasonPhrase(int status);

// "Not Here" out of "HTTP/1.1 404 Not Here\r\n"; "" when the server sent none.
std::string ReasonOf(std::string_view statusLine);

}  // namespace korvane::soap
