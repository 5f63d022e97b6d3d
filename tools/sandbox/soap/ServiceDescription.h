// The gateway's service description (WSDL 1.1), compiled into the program
// from the build's Send.wsdl, and served with its SOAP address pointing at
// wherever the client reached the sandbox, and with the receiving
// operations documented as the sandbox answers them (Inbox.h).
#pragma once

#include <string>
#include <string_view>

namespace korvane::sandbox {

// The WSDL exactly as built (generated source, EmbedFile.cmake).
std::string_view EmbeddedWsdl() noexcept;

// The WSDL with the location of every soap:address set to `endpoint`.
// Throws korvane::EInvalidAnswer when the embedded text is not a WSDL document.
std::string ServiceDescriptionFor(const std::string& endpoint);

}  // namespace korvane::sandbox
