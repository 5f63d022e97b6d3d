// What korvane-cli --trace does with an exchange it shows: RedactHead and
// RedactBody on any bytes (answers come from outside), then a SecretSet's
// Scrub. The input's first line is a secret, the rest the traffic. A
// secret without '*' must not survive scrubbing in any of its spellings'
// raw form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/cli/TraceRedaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto eol = input.find('\n');
    const std::string_view secret = input.substr(0, eol);
    const std::string_view traffic =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    korvane::cli::SecretSet secrets;
    secrets.Add(secret);
    const std::string head = secrets.Scrub(korvane::cli::RedactHead(traffic));
    const std::string body = secrets.Scrub(korvane::cli::RedactBody(traffic));
    if (!secret.empty() && secret.find('*') == std::string_view::npos &&
        (head.find(secret) != std::string::npos || body.find(secret) != std::string::npos)) {
        std::abort();
    }
    return 0;
}
