// The value types of contract parameters besides string and int.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/XSDateTime.h"

namespace korvane {

using TStringDynArray = std::vector<std::string>;
using TByteDynArray = std::vector<std::uint8_t>;

}  // namespace korvane
