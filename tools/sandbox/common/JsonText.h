// Checks on JSON text that a parser would not make.
#pragma once

#include <string_view>

namespace korvane::sandbox {

// True when a JSON text has an object with the same key twice; a parser
// would keep only one of them, so the text would not mean what it shows.
bool HasDuplicateKeys(std::string_view text);

}  // namespace korvane::sandbox
