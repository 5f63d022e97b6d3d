// Checks on JSON text that a parser would not make.
#pragma once

#include <string>
#include <string_view>

namespace korvane::sandbox {

// True when a JSON text has an object with the same key twice; a parser
// would keep only one of them, so the text would not mean what it shows.
bool HasDuplicateKeys(std::string_view text);

// Appends `text` as a JSON string, byte for byte as nlohmann::json's dump
// (ensure_ascii off) writes it: \" \\ \b \f \n \r \t, other C0
// controls as \u00xx, everything else as it is. Returns false and appends
// nothing when `text` is not well-formed UTF-8; the dump replaces such bytes
// in its own way, so the caller leaves that text to it.
bool AppendJsonString(std::string& out, std::string_view text);

}  // namespace korvane::sandbox
