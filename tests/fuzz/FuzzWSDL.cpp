// korvane::soap::ReadWSDLPort on any bytes, for the service and port a proxy asks for.
// A port description or a korvane::Exception is a correct outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvane/Errors.h"
#include "service/soap/WSDLReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const korvane::soap::WSDLPort port = korvane::soap::ReadWSDLPort(
            text, "Send", "SendSoap", "http://127.0.0.1/send.asmx?WSDL");
        // The reader promises an endpoint whenever it returns.
        if (port.endpoint.empty()) std::abort();
    } catch (const korvane::Exception&) {
    }
    return 0;
}
