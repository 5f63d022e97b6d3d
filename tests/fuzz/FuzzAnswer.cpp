// soap::ReadAnswer on any bytes. A result or one of the soap::Exception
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
        soap::ReadAnswer(body, "Result;Return");
    } catch (const soap::Exception&) {
    }
    return 0;
}
