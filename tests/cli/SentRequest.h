// What korvane-cli put on the wire, read back from a request the loopback
// server recorded: the operation element and each parameter element's text,
// items and nil mark. Parsed as XML, so the tests do not depend on how the
// envelope is spelled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace korvane::test {

struct SentParameter {
    std::string name;
    std::string text;                // text content
    std::vector<std::string> items;  // texts of element children (array items)
    bool nil = false;                // xsi:nil="true"
};

struct SentOperation {
    std::string nameSpace;
    std::string name;
    std::vector<SentParameter> params;  // in document order

    // The parameter of that name; fails the test and returns an empty one if absent.
    const SentParameter& Param(std::string_view paramName) const;
};

// The first element inside the SOAP body.
SentOperation ReadOperation(const RecordedRequest& request);

// A 200 answer whose result is `result`, for `operation` in the service namespace.
std::string ResultReply(std::string_view operation, std::string_view result);

// Standard base64 with padding, to compare byte[] elements and Basic credentials.
std::string Base64Of(std::string_view bytes);

}  // namespace korvane::test
