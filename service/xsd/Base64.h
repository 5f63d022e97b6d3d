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

namespace korvane::soap {

// Padded, no line breaks.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
// The same appended to `out`, in blocks; `out` grows only where the caller
// did not reserve Base64Size(bytes.size()) beyond its size.
void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes);
// The length of the encoding of `byteCount` bytes.
constexpr std::size_t Base64Size(std::size_t byteCount) noexcept { return (byteCount + 2) / 3 * 4; }

// White space anywhere is ignored, as xsd:base64Binary allows; nullopt when
// the rest is not padded base64.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace korvane::soap
