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
#include "service/http/Redaction.h"

namespace korvane::cli {

// The scan itself lives in the service library (http/Redaction.h), shared
// with the sandbox's view of the requests it received.
using korvane::soap::RedactBody;
using korvane::soap::Redacted;
using korvane::soap::RedactHead;

// A TraceSink that writes both directions, redacted, to `out`, which must
// outlive the sink's last use.
korvane::TraceSink MakeRedactingTrace(std::ostream& out);

}  // namespace korvane::cli
