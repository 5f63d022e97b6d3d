// korvane::TXSDateTime::Parse on any text. Refusal is std::invalid_argument;
// whatever it accepts must write back to a text that parses to the same value
// and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korvane/XSDateTime.h"

namespace {

[[noreturn]] void Fail(std::string_view input, const std::string& written, const char* what) {
    std::fprintf(stderr, "%s: '%.*s' -> '%s'\n", what, static_cast<int>(input.size()), input.data(),
                 written.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::TXSDateTime value;
    try {
        value = korvane::TXSDateTime::Parse(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::string written = value.ToString();
    korvane::TXSDateTime again;
    try {
        again = korvane::TXSDateTime::Parse(written);
    } catch (const std::invalid_argument&) {
        Fail(text, written, "written text does not parse");
    }
    if (!(again == value)) Fail(text, written, "written text parses to another value");
    if (again.ToString() != written) Fail(text, written, "second writing differs");
    return 0;
}
