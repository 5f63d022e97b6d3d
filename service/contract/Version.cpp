#include "korvane/Version.h"

namespace korvane {

// The version this library was built as, whatever headers the caller saw.
const char* RuntimeVersion() noexcept { return KORVANE_VERSION_STRING; }

}  // namespace korvane
