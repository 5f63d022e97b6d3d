// korvane::soap::ReadAnswer on any bytes. A result or one of the korvane::Exception
// family is a correct outcome; anything else (a crash, a sanitizer report,
// another exception escaping) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvane/Errors.h"
#include "service/soap/AnswerReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        korvane::soap::ReadAnswer(body, "Result;Return");
    } catch (const korvane::Exception&) {
    }
    return 0;
}
