// What --trace writes: each request and answer the transport sees, byte for
// byte, with every secret replaced by ***. Secrets are found by where they
// stand: the content of elements and the values of attributes whose name
// holds "pass" (case ignored), in both directions; the values of
// Authorization and Proxy-Authorization headers; the userinfo of URLs.
// Nothing else is touched, so a text that merely equals a password (a user
// name, a letter) stays readable.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "korvane/TransportOptions.h"

namespace korvane::cli {

inline constexpr std::string_view Redacted = "***";

// Request line or status line and headers; credentials headers' values hidden.
std::string RedactHead(std::string_view head);
// A body as it is, with password-like elements' content and attributes'
// values hidden; XML or not, it is read by the same scan of its markup.
std::string RedactBody(std::string_view body);

// A TraceSink that writes both directions, redacted, to `out`, which must
// outlive the sink's last use.
soap::TraceSink MakeRedactingTrace(std::ostream& out);

}  // namespace korvane::cli
