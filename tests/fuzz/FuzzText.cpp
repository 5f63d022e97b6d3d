// korvane::soap::LocalToUtf8, korvane::soap::Utf8ToLocal and korvane::soap::EscapeControlChars on
// any bytes, in the locale the environment names (run it once with a UTF-8 locale and once with an
// 8-bit one such as ISO-8859-1; see README.md). Program text that converts to UTF-8 must convert
// back unchanged, and an escaped text must hold no control characters.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <libxml/xmlstring.h>

#include "korvane/Errors.h"
#include "service/text/Text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        const std::string utf8 = korvane::soap::LocalToUtf8(text);
        if (korvane::soap::Utf8ToLocal(utf8) != text) std::abort();
    } catch (const korvane::ETextConversion&) {
    }

    // UTF-8 as the XML parser hands it over always converts: what the
    // locale cannot hold becomes "?". Only bytes that are no UTF-8 at all may
    // be refused.
    bool isUtf8 = true;
    try {
        korvane::soap::Utf8ToLocal(text);
    } catch (const korvane::ETextConversion&) {
        isUtf8 = false;
    }
    if (!isUtf8 && xmlCheckUTF8(reinterpret_cast<const xmlChar*>(std::string(text).c_str())) &&
        text.find('\0') == std::string_view::npos) {
        std::abort();
    }

    for (const char c : korvane::soap::EscapeControlChars(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) std::abort();
    }
    return 0;
}
