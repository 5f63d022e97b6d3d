// What --trace writes: each request and answer the transport sees, with
// every secret replaced by ***. Secrets are found three ways: the values of
// elements and attributes whose name holds "pass" (case ignored), the values
// of Authorization and Proxy-Authorization headers, and the literal texts
// collected in a SecretSet (password arguments and passwords typed at a
// prompt, in program text, UTF-8 and XML-escaped forms), so a password the
// server echoes somewhere else is hidden as well.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/HTTPReqResp.h"

namespace korvane::cli {

inline constexpr std::string_view Redacted = "***";

// Texts that must not appear in a trace. Filled while a call runs (a prompt
// adds the typed password), read by the trace; one thread.
class SecretSet {
  public:
    void Add(std::string_view secret);
    // `text` with every known secret, in each of its spellings, replaced.
    std::string Scrub(std::string text) const;

  private:
    std::vector<std::string> spellings_;  // longest first
};

// Request line or status line and headers; credentials headers' values hidden.
std::string RedactHead(std::string_view head);
// An XML body with password-like elements' content and attributes' values
// hidden; a body that is not XML gets the same treatment by a plain scan.
std::string RedactBody(std::string_view body);

// A TraceSink that writes both directions, redacted and then scrubbed of
// `secrets`, to `out`. `out` and `secrets` must outlive the sink's last use.
soap::TraceSink MakeRedactingTrace(std::ostream& out, std::shared_ptr<const SecretSet> secrets);

}  // namespace korvane::cli
