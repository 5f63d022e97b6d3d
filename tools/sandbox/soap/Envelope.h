// The answer envelopes the sandbox sends, in the form the gateway uses:
// SOAP 1.1, document/literal, the response element <OpResponse> in the
// service namespace holding one <OpResult>; or a Fault with faultcode,
// faultstring and an empty detail. Texts are UTF-8 and escaped here; what
// cannot be an XML character is written as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace korvane::sandbox {

std::string ResultEnvelope(std::string_view operation, std::string_view result,
                           std::string_view nameSpace);

// code: a SOAP 1.1 fault code without prefix ("Client", "Server", ...).
std::string FaultEnvelope(std::string_view code, std::string_view message);

}  // namespace korvane::sandbox
