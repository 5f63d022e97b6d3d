// Base64 as xsd:base64Binary carries bytes: the RFC 4648 alphabet with "="
// padding. The envelope writer encodes byte[] parameters with it, the sandbox
// decodes them. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace soap {

// Padded, no line breaks.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// White space anywhere is ignored, as xsd:base64Binary allows; nullopt when
// the rest is not padded base64.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace soap
