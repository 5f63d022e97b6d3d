// What korvane-cli --trace does with an exchange it shows: RedactHead and
// RedactBody on any bytes (answers come from outside). The input's first
// line is a secret, the rest the traffic; the secret, escaped, is put into
// a password attribute and a Password element at the traffic's start, and
// whatever follows, both must come out masked. The trace masks by where a
// secret stands, not by its text, so the check is on the masked markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/xml/XmlWriter.h"
#include "tools/cli/TraceRedaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto eol = input.find('\n');
    const std::string_view secret = input.substr(0, eol);
    const std::string_view traffic =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    korvane::cli::RedactHead(traffic);
    korvane::cli::RedactBody(traffic);
    const std::string escaped = korvane::soap::EscapeXml(secret, korvane::soap::Quotes::Escape);
    const std::string body = korvane::cli::RedactBody(
        "<e pass=\"" + escaped + "\"><Password>" + escaped + "</Password>" + std::string(traffic));
    if (!body.starts_with("<e pass=\"***\"><Password>***</Password>")) std::abort();
    return 0;
}
